// Bundles the page's ES modules (src/) into the files the bridge serves, one file per entry
// module of the same name:
//
//   page scripts, loaded by index.html in this order: i18n.js desktop.js app.js wifi.js
//                 install.js terminal.js desktop-mirror.js
//   workers:      video-worker.js audio-worklet.js
//
// A page script publishes its entry's exports as Calvorinth["<name>"]. A later page script
// imports an earlier one by its entry (`import { api } from './app.js'`), and the import is
// linked to that object instead of bundling the module a second time; importing a later
// script fails the build. Each module with state therefore lives in exactly one page script:
// the build fails when a module outside util/ would be bundled into two. Workers run in their
// own scope and bundle what they use.
//
//   node client/build.mjs --out DIR [--watch]
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sources = path.join(here, 'src');

export const pageScripts = ['i18n.js', 'desktop.js', 'app.js', 'wifi.js', 'install.js', 'terminal.js', 'desktop-mirror.js'];
export const workers = ['video-worker.js', 'audio-worklet.js'];
// Modules without state, which any bundle may carry.
const shared = path.join(sources, 'util') + path.sep;

const target = ['chrome110'];

function linkPlugin(name) {
  const position = pageScripts.indexOf(name);
  return {
    name: 'page-script-links',
    setup(build) {
      build.onResolve({ filter: /^\./ }, (args) => {
        if (args.kind === 'entry-point') return undefined;
        const resolved = path.resolve(args.resolveDir, args.path);
        if (path.dirname(resolved) !== sources) return undefined;
        const other = path.basename(resolved);
        if (!pageScripts.includes(other) && !workers.includes(other)) return undefined;
        const at = pageScripts.indexOf(other);
        if (position < 0 || at < 0 || at >= position) {
          return { errors: [{ text: `${name} may not import ${other}: only page scripts loaded before it can be imported` }] };
        }
        return { path: other, namespace: 'page-script' };
      });
      build.onLoad({ filter: /.*/, namespace: 'page-script' }, (args) => ({
        contents: `module.exports = Calvorinth[${JSON.stringify(args.path)}];`,
        loader: 'js',
      }));
    },
  };
}

async function bundleOne(name) {
  const page = pageScripts.includes(name);
  const result = await esbuild.build({
    entryPoints: [path.join(sources, name)],
    absWorkingDir: path.dirname(here),
    bundle: true,
    write: false,
    format: 'iife',
    ...(page ? { globalName: `Calvorinth[${JSON.stringify(name)}]` } : {}),
    target,
    charset: 'utf8',
    sourcemap: 'inline',
    sourcesContent: true,
    metafile: true,
    logLevel: 'silent',
    plugins: [linkPlugin(name)],
  });
  const inputs = Object.keys(result.metafile.inputs)
    .filter((input) => !input.startsWith('page-script:'))
    .map((input) => path.resolve(path.dirname(here), input));
  return { name, text: result.outputFiles[0].text, inputs };
}

// Every served file: [{name, text}]. Throws when a module would sit in two page scripts.
export async function bundleAll() {
  const bundles = await Promise.all([...pageScripts, ...workers].map(bundleOne));
  const owner = new Map();
  for (const bundle of bundles) {
    if (!pageScripts.includes(bundle.name)) continue;
    for (const input of bundle.inputs) {
      if (input.startsWith(shared)) continue;
      const first = owner.get(input);
      if (first) {
        throw new Error(`${path.relative(here, input)} is bundled into both ${first} and ${bundle.name}; `
          + `${bundle.name} must import it through ${first}'s exports`);
      }
      owner.set(input, bundle.name);
    }
  }
  return bundles.map(({ name, text }) => ({ name, text }));
}

// One served file's text.
export async function bundle(name) {
  return (await bundleAll()).find((b) => b.name === name).text;
}

async function writeAll(out) {
  const bundles = await bundleAll();
  fs.mkdirSync(out, { recursive: true });
  for (const { name, text } of bundles) {
    const file = path.join(out, name);
    let current = null;
    try { current = fs.readFileSync(file, 'utf8'); } catch (_) { /* new */ }
    if (current === text) continue;
    // Replace, never write through: the folder may hold links from an older layout.
    fs.rmSync(file, { force: true });
    fs.writeFileSync(file + '.tmp', text);
    fs.renameSync(file + '.tmp', file);
  }
}

async function main(argv) {
  const outAt = argv.indexOf('--out');
  if (outAt < 0 || !argv[outAt + 1]) throw new Error('usage: node client/build.mjs --out DIR [--watch]');
  const out = path.resolve(argv[outAt + 1]);
  await writeAll(out);
  if (!argv.includes('--watch')) return;
  // Rebuild after every change below src/, at most one rebuild at a time.
  let running = false;
  let again = false;
  const rebuild = async () => {
    if (running) { again = true; return; }
    running = true;
    do {
      again = false;
      try {
        await writeAll(out);
        process.stderr.write('client rebuilt\n');
      } catch (error) {
        process.stderr.write('client build failed: ' + error.message + '\n');
      }
    } while (again);
    running = false;
  };
  let timer = null;
  fs.watch(sources, { recursive: true }, () => {
    clearTimeout(timer);
    timer = setTimeout(rebuild, 50);
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((error) => {
    process.stderr.write(error.message + '\n');
    process.exit(1);
  });
}
