'use strict';
// The yardstick: a plain Node relay of the same packets, as a JavaScript bridge would do it.
// Each WebSocket connection gets a TCP stream from the packet source; every video record is
// sent as one binary message (kind byte, header, payload) while fewer than 6 are unacknowledged,
// and the page's JSON acknowledgements are parsed as they come.
// Usage: node node-relay.js <source port>; prints its port.
const net = require('node:net');
const { WebSocketServer } = require('ws');

const sourcePort = Number(process.argv[2]);
const MAX_IN_FLIGHT = 6;
const KIND_VIDEO = Buffer.from([1]);

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false, maxPayload: 4096 });
server.on('connection', (ws) => {
  let inFlight = 0;
  let pending = [];
  let pendingBytes = 0;
  const source = net.connect(sourcePort, '127.0.0.1');
  source.setNoDelay(true);
  const take = (n) => {
    const joined = pending.length === 1 ? pending[0] : Buffer.concat(pending, pendingBytes);
    const out = joined.subarray(0, n);
    const rest = joined.subarray(n);
    pending = rest.length ? [rest] : [];
    pendingBytes = rest.length;
    return out;
  };
  source.on('data', (chunk) => {
    pending.push(chunk);
    pendingBytes += chunk.length;
    while (pendingBytes >= 12) {
      const first = pending.length === 1 ? pending[0] : Buffer.concat(pending, pendingBytes);
      pending = [first];
      const length = first.readUInt32BE(8);
      if (pendingBytes < 12 + length) break;
      const record = take(12 + length);
      if (inFlight >= MAX_IN_FLIGHT) continue;
      inFlight++;
      ws.send(Buffer.concat([KIND_VIDEO, record]), { binary: true });
    }
  });
  ws.on('message', (data, binary) => {
    if (binary) return;
    try {
      const message = JSON.parse(data.toString());
      if (message.type === 'ack') inFlight = Math.max(0, inFlight - (message.count | 0));
    } catch (_) { /* not JSON: ignored */ }
  });
  const end = () => { source.destroy(); ws.terminate(); };
  ws.on('close', end);
  source.on('close', end);
  source.on('error', () => {});
});
server.on('listening', () => console.log(server.address().port));
