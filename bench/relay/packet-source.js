'use strict';
// Packet source for the Node relay yardstick: every connection receives video records as the
// phone's server frames them (12-byte header: PTS with the config/key flags, then the length)
// at a fixed rate. Usage: node packet-source.js <fps> <packet bytes>; prints its port.
const net = require('node:net');

const fps = Number(process.argv[2] || 60);
const packetBytes = Number(process.argv[3] || 16667);
const payload = Buffer.alloc(packetBytes, 0x5a);
const KEY_FLAG = 1n << 62n;

const server = net.createServer((socket) => {
  socket.setNoDelay(true);
  const started = process.hrtime.bigint();
  let sent = 0;
  const tick = setInterval(() => {
    const due = Math.floor(Number(process.hrtime.bigint() - started) / 1e9 * fps);
    for (; sent < due; sent++) {
      const header = Buffer.alloc(12);
      const pts = BigInt(Math.round(sent * 1e6 / fps));
      header.writeBigUInt64BE(sent % 60 === 0 ? pts | KEY_FLAG : pts, 0);
      header.writeUInt32BE(packetBytes, 8);
      socket.write(header);
      socket.write(payload);
    }
  }, 4);
  socket.on('error', () => {});
  socket.on('close', () => clearInterval(tick));
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
