// Shared pieces of the browser tests: headless Chromium, a stick folder with the page,
// a small stand-in server for the launcher's routes, the real launcher, and libraries.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = path.resolve(here, '../../player-page');
export const OUT_DIR = path.join(here, 'out');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('chromium is not on PATH');
}

// A fresh browser profile per call; only loopback is ever reached. fileAccess: false keeps
// Chromium's own rule that a file: page may not read other files, as on a user's computer.
export async function browser({ fileAccess = true, ...options } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kq-chromium-'));
  const ctx = await chromium.launchPersistentContext(dir, {
    executablePath: chromiumPath(),
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-quic', ...(fileAccess ? ['--allow-file-access-from-files'] : [])],
    ...options,
  });
  const close = ctx.close.bind(ctx);
  ctx.close = async () => { await close(); fs.rmSync(dir, { recursive: true, force: true }); };
  return ctx;
}

// A page that records script errors, every URL it requests, and anything the hostile-name checks flag.
export async function open(ctx, url, { init } = {}) {
  const page = await ctx.newPage();
  page.errors = [];
  page.requests = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  page.on('request', r => page.requests.push(r.url()));
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return page;
}

const made = [];
process.on('exit', () => { for (const d of made) fs.rmSync(d, { recursive: true, force: true }); });
export function tmpdir(prefix = 'kq-stick-') {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  made.push(d);
  return d;
}

// A stick folder holding the page files, optional media files and an optional library.js.
export function stick({ lib, files = {} } = {}) {
  const dir = tmpdir();
  for (const f of fs.readdirSync(PAGE_DIR)) fs.copyFileSync(path.join(PAGE_DIR, f), path.join(dir, f));
  for (const [rel, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), bytes);
  }
  if (lib !== undefined) fs.writeFileSync(path.join(dir, 'library.js'), 'window.KQ_LIBRARY = ' + safeJson(lib) + ';\n');
  return dir;
}
export const fileUrl = dir => pathToFileURL(path.join(dir, 'index.html')).href;

// JSON the way the library writer puts it into a script: "<" and the line separators escaped.
export function safeJson(v) {
  return JSON.stringify(v).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8', css: 'text/css; charset=utf-8',
  json: 'application/json', png: 'image/png', svg: 'image/svg+xml', jpg: 'image/jpeg' };

// Stand-in for the launcher: the page files, an empty /library.js, and the two API routes
// answered by the given functions (each returns [status, body] or a JSON value).
export async function serve({ library, state, dir = PAGE_DIR, media } = {}) {
  const hits = [];
  const server = http.createServer(async (req, res) => {
    const p = decodeURIComponent(req.url.split('?')[0]);
    hits.push(p);
    const send = (status, body, type) => { res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' }); res.end(body); };
    const answer = async fn => {
      const v = await fn(req);
      if (Array.isArray(v)) send(v[0], v[1], typeof v[1] === 'string' && v[0] !== 200 ? 'text/plain; charset=utf-8' : 'application/json');
      else send(200, typeof v === 'string' ? v : JSON.stringify(v), 'application/json');
    };
    try {
      if (p === '/library.js') return send(200, '', TYPES.js);
      if (p === '/api/library') return library ? answer(library) : send(404, 'not found', 'text/plain');
      if (p === '/api/state') return state ? answer(state) : send(404, 'not found', 'text/plain');
      const rel = p === '/' ? 'index.html' : p.slice(1);
      const base = rel.startsWith('media/') || rel.startsWith('cover/') ? media : dir;
      if (base && !rel.includes('..')) {
        const f = path.join(base, rel);
        if (fs.existsSync(f) && fs.statSync(f).isFile()) return send(200, fs.readFileSync(f), TYPES[path.extname(f).slice(1)] || 'application/octet-stream');
      }
      send(404, 'not found', 'text/plain');
    } catch (e) { if (!res.headersSent) send(500, String(e), 'text/plain'); }
  });
  await new Promise(res => server.listen(0, '127.0.0.1', res));
  const port = server.address().port;
  return { url: 'http://127.0.0.1:' + port + '/', hits, close: () => new Promise(res => { server.closeAllConnections(); server.close(res); }) };
}

export const idle = { app: 'kestrum', root_id: '0123456789abcdef', local: 'http://127.0.0.1:1/', lan: null, scanning: false, seen: 0, total: 0 };

// The programs of the build that KESTRUM_BUILD names (null when it is unset or lacks them).
function program(name) {
  const build = process.env.KESTRUM_BUILD;
  if (!build) return null;
  const exe = path.join(build, 'crates', name, name);
  return fs.existsSync(exe) ? exe : null;
}
export const launcherPath = () => program('kestrum-launcher');
export const managerPath = () => program('kestrum-manager');

// Without KESTRUM_BUILD the tests of the real programs skip; with it, a missing program fails them.
export function needs(t, exe, name) {
  if (!process.env.KESTRUM_BUILD) { t.skip('KESTRUM_BUILD is not set'); return false; }
  assert.ok(exe, name + ' is not in ' + process.env.KESTRUM_BUILD);
  return true;
}

// The real launcher on the stick when a build exists, and the library it answers; both
// absent without a build.
export async function served(root) {
  if (!launcherPath()) return {};
  const run = await launcher(root);
  const lib = run.url ? await (await fetch(run.url + 'api/library')).json() : undefined;
  return { run, lib };
}

// Whether a test of the real launcher goes on: skipped without a build, failed when the
// launcher does not serve (or, when `lib` is passed, gave no library).
export function ready(t, run, ...lib) {
  if (!needs(t, launcherPath(), 'kestrum-launcher')) return false;
  assert.ok(run && run.url, 'the launcher did not print its address: ' + (run ? run.out().trim() : ''));
  if (lib.length) assert.ok(lib[0], 'no library from ' + run.url + 'api/library');
  return true;
}

// One manager command, run to its end.
export function manager(...args) {
  const r = spawnSync(managerPath(), args, { encoding: 'utf8', timeout: 60000 });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

// A program that prints the launcher's address line; url is null when none came within 10 s.
export async function launch(cmd, args, { env } = {}) {
  const proc = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], env: env ? { ...process.env, ...env } : process.env });
  let out = '';
  const exited = new Promise(resolve => { proc.on('exit', resolve); proc.on('error', resolve); });
  const url = await new Promise(resolve => {
    const timer = setTimeout(() => resolve(null), 10000);
    const onData = d => {
      out += d;
      const m = /kestrum \S+ · open (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    proc.stdout.on('data', onData);
    proc.stderr.on('data', onData);
    proc.on('exit', () => { clearTimeout(timer); resolve(null); });
    proc.on('error', e => { out += String(e); clearTimeout(timer); resolve(null); });
  });
  return {
    url, out: () => out,
    exited, // resolves with the exit code
    stop: async () => { if (proc.exitCode === null && proc.signalCode === null) { proc.kill('SIGTERM'); await exited; } },
  };
}

// The real launcher over a stick folder, on a port of the system's choice.
export function launcher(root) {
  return launch(launcherPath(), ['--root', root, '--port', '0', '--no-open']);
}

// A library in the shape of the launcher's library JSON.
export function track(title, rel, more = {}) {
  return { title, n: null, rel, secs: null, video: false, subs: [], ...more };
}
export function album(name, tracks, more = {}) {
  return { name, cover: null, art: null, tracks, ...more };
}
export function library(artists, more = {}) {
  return { name: 'Test stick', style: 'default', accent: '', artists, playlists: [], images: [], docs: [], ...more };
}

// n artists named from a word list, each with one album of k tracks.
export function bigLibrary(n, k = 3) {
  const artists = [];
  for (let i = 0; i < n; i++) {
    const name = 'Artist ' + String(i).padStart(4, '0');
    artists.push({ name, albums: [album('Album of ' + name, Array.from({ length: k }, (_, t) =>
      track('Song ' + t, 'media/music/' + name + '/Album/' + t + '.mp3', { n: t + 1, secs: 200 })))] });
  }
  return library(artists);
}

export function shot(page, name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  return page.screenshot({ path: path.join(OUT_DIR, name + '.png'), fullPage: false });
}

// A solid-colour square PNG, for covers that exist.
const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
export function png([r, g, b], size = 16) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A mono 16-bit WAV of a quiet tone that real browsers play; gain and albumGain (in dB) go
// into an ID3 chunk as ReplayGain tags.
export function wav(secs, { rate = 8000, freq = 440, gain, albumGain } = {}) {
  const frames = Math.round(rate * secs);
  const pcm = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) pcm.writeInt16LE(Math.round(3000 * Math.sin(2 * Math.PI * freq * i / rate)), i * 2);
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0); fmt.writeUInt16LE(1, 2); fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * 2, 8); fmt.writeUInt16LE(2, 12); fmt.writeUInt16LE(16, 14);
  const riffChunk = (id, body) => {
    const head = Buffer.alloc(8); head.write(id, 0, 'ascii'); head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body, body.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
  };
  const chunks = [riffChunk('fmt ', fmt)];
  const txxx = [];
  if (gain !== undefined) txxx.push(['REPLAYGAIN_TRACK_GAIN', gain.toFixed(2) + ' dB']);
  if (albumGain !== undefined) txxx.push(['REPLAYGAIN_ALBUM_GAIN', albumGain.toFixed(2) + ' dB']);
  if (txxx.length) chunks.push(riffChunk('id3 ', id3v23(txxx)));
  chunks.push(riffChunk('data', pcm));
  const body = Buffer.concat([Buffer.from('WAVE'), ...chunks]);
  const head = Buffer.alloc(8); head.write('RIFF', 0, 'ascii'); head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}
function id3v23(txxx) {
  const frames = txxx.map(([desc, value]) => {
    const data = Buffer.concat([Buffer.from([3]), Buffer.from(desc + '\0' + value, 'utf8')]);
    const head = Buffer.alloc(10); head.write('TXXX', 0, 'ascii'); head.writeUInt32BE(data.length, 4);
    return Buffer.concat([head, data]);
  });
  const body = Buffer.concat(frames);
  const n = body.length;
  const head = Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, (n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]);
  return Buffer.concat([head, body]);
}
export const FIXTURES = path.join(here, 'fixtures');
