// The share and quit panel against the real launcher: quitting from the page ends the
// launcher with exit code 0; sharing runs in network namespaces of the test's own (a veth
// pair gives a real non-loopback address), with the QR code the page shows decoded by zbarimg.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './helpers.mjs';

const FAST = 'window.KQ_SPLASH_MIN = 0; window.KQ_LOAD_MS = 40;';

function smallStick() {
  const root = h.tmpdir('kq-share-stick-');
  fs.mkdirSync(path.join(root, 'media/music/Band/Album'), { recursive: true });
  fs.writeFileSync(path.join(root, 'media/music/Band/Album/01 Song.mp3'), Buffer.alloc(64));
  return root;
}

const sh = cmd => spawnSync('sh', ['-c', cmd], { encoding: 'utf8' }).status === 0;

// Two namespaces joined by a veth pair: the server at 10.214.N.1 with a default route, the phone at .2.
// The links get no IPv6 link-local address (nothing to do without IPv6): one that turns valid a
// second or two later, after its duplicate check, is a network change to the browser inside,
// which fails the page's requests then in flight with ERR_NETWORK_CHANGED.
function makeNet() {
  const id = String(process.pid), n = String(process.pid % 200 + 10);
  const net = { server: 'kqbs-' + id, phone: 'kqbp-' + id, ip: '10.214.' + n + '.1' };
  const vs = ('kbs' + id).slice(0, 15), vp = ('kbp' + id).slice(0, 15);
  net.ok = sh(`ip netns add ${net.server} && ip netns add ${net.phone}`) &&
    sh(`ip link add ${vs} type veth peer name ${vp} && ip link set ${vs} netns ${net.server} && ip link set ${vp} netns ${net.phone}`) &&
    sh(`ip -n ${net.server} link set lo up && ip -n ${net.phone} link set lo up`) &&
    sh(`ip -n ${net.server} link set ${vs} addrgenmode none 2>/dev/null; ip -n ${net.phone} link set ${vp} addrgenmode none 2>/dev/null; true`) &&
    sh(`ip -n ${net.server} addr add ${net.ip}/24 dev ${vs} && ip -n ${net.server} link set ${vs} up`) &&
    sh(`ip -n ${net.phone} addr add 10.214.${n}.2/24 dev ${vp} && ip -n ${net.phone} link set ${vp} up`) &&
    sh(`ip -n ${net.server} route add default via 10.214.${n}.2`);
  net.drop = () => sh(`ip netns del ${net.server} 2>/dev/null; ip netns del ${net.phone} 2>/dev/null; true`);
  if (!net.ok) net.drop();
  return net;
}

// A Chromium started inside a namespace: a small wrapper in front of the real one.
function chromiumIn(ns) {
  const dir = h.tmpdir('kq-chromium-ns-');
  const real = process.env.CHROMIUM || spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).stdout.trim();
  const wrap = path.join(dir, 'chromium');
  fs.writeFileSync(wrap, `#!/bin/sh\nexec ip netns exec ${ns} ${real} "$@"\n`, { mode: 0o755 });
  return wrap;
}

const cleanups = [];
after(async () => { for (const f of cleanups.reverse()) await f(); });

test('Stop in the quit panel ends the launcher with exit code 0 and the page says so', async t => {
  if (!h.needs(t, h.launcherPath(), 'kestrum-launcher')) return;
  const run = await h.launcher(smallStick());
  cleanups.push(run.stop);
  assert.ok(run.url, run.out());
  const ctx = await h.browser();
  cleanups.push(() => ctx.close());
  const page = await h.open(ctx, run.url, { init: FAST });
  await page.waitForSelector('#home .tile');
  assert.equal(await page.isVisible('#quit'), true);
  assert.equal(await page.isVisible('#phone'), true);
  // Escape in the panel closes it and nothing else; the focus returns to the button.
  await page.focus('#quit');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#qr-stop'), true);
  assert.equal(await page.isHidden('#qr-share'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qr-stop');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qr-x');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qr-stop', 'Tab cycles inside the panel');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#qr'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'quit');
  await h.shot(page, 'home-with-share-and-quit');

  await page.click('#quit');
  await h.shot(page, 'quit-panel');
  await page.click('#qr-stop');
  const code = await Promise.race([run.exited, new Promise(r => setTimeout(() => r('no exit within 10 s'), 10000))]);
  assert.equal(code, 0, run.out());
  await page.waitForFunction(() => document.querySelector('#qr-ask').textContent.startsWith('kestrum has stopped'), null, { timeout: 5000 });
  assert.equal(await page.textContent('#qr-ask'), 'kestrum has stopped. You can unplug the stick now.');
  assert.equal(await page.isHidden('#qr-x'), true);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#qr'), true, 'the stopped panel stays');
  assert.deepEqual(page.errors, []);
});

test('after a refused quit the panel opens again on its question with the focus on Stop', async () => {
  const srv = await h.serve({ library: () => h.library([{ name: 'Band', albums: [h.album('A', [h.track('One', 'media/music/Band/A/1.mp3')])] }]), state: () => h.idle });
  cleanups.push(srv.close);
  const ctx = await h.browser();
  cleanups.push(() => ctx.close());
  const page = await h.open(ctx, srv.url, { init: FAST });
  await page.route('**/api/quit', r => r.fulfill({ status: 403, body: 'no' }));
  await page.waitForSelector('#home .tile');
  const ask = await page.textContent('#qr-ask');
  await page.click('#quit');
  await page.click('#qr-stop');
  await page.waitForFunction(() => document.querySelector('#qr-ask').textContent === 'Only this computer can stop kestrum.');
  assert.equal(await page.isHidden('#qr-stop'), true);
  await page.click('#qr-x');
  await page.click('#quit');
  assert.equal(await page.textContent('#qr-ask'), ask);
  assert.equal(await page.isVisible('#qr-stop'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qr-stop');
  assert.deepEqual(page.errors, []);
});

test('share on and off from the page, with a QR code that decodes to the shared address', async t => {
  if (!h.needs(t, h.launcherPath(), 'kestrum-launcher')) return;
  const net = makeNet();
  if (!net.ok) { t.skip('cannot make network namespaces here (needs CAP_NET_ADMIN and ip netns)'); return; }
  cleanups.push(net.drop);
  const run = await h.launch('ip', ['netns', 'exec', net.server, h.launcherPath(), '--root', smallStick(), '--port', '0', '--no-open']);
  cleanups.push(run.stop);
  assert.ok(run.url, run.out());
  const ctx = await h.browser({ executablePath: chromiumIn(net.server) });
  cleanups.push(() => ctx.close());
  const log = [];
  ctx.on('request', r => log.push('> ' + r.url()));
  ctx.on('requestfailed', r => log.push('x ' + r.url() + ' ' + (r.failure() || {}).errorText));
  ctx.on('response', r => log.push('< ' + r.status() + ' ' + r.url()));
  const page = await h.open(ctx, run.url, { init: FAST });
  await page.waitForSelector('#home .tile', { timeout: 8000 }).catch(async e => {
    throw new Error(e.message + '\nview: ' + await page.textContent('#view') + '\nerrors: ' + page.errors.join('; ') + '\nlauncher: ' + run.out() + '\n' + log.join('\n'));
  });
  await page.click('#phone');
  assert.equal(await page.textContent('#qr-what'), 'Only this computer can open this library.');
  assert.equal(await page.isHidden('#qr-img'), true);
  assert.equal(await page.isHidden('#qr-quit'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qr-x');

  await page.click('#qr-lan');
  await page.waitForFunction(() => document.querySelector('#qr-lan').getAttribute('aria-pressed') === 'true');
  const addr = await page.textContent('#qr-url');
  assert.match(addr, new RegExp('^http://' + net.ip.replace(/\./g, '\\.') + ':\\d+/$'));
  assert.equal(await page.textContent('#qr-what'), 'Phones and TVs on this network can open this library:');
  assert.equal(await page.textContent('#qr-lan'), 'Stop sharing');
  await page.waitForFunction(() => { const i = document.querySelector('#qr-img'); return i.complete && i.naturalWidth > 0; });
  const png = path.join(h.tmpdir('kq-qr-'), 'qr.png');
  await page.locator('#qr-img').screenshot({ path: png });
  await h.shot(page, 'share-panel');
  const z = spawnSync('zbarimg', ['-q', '--raw', png], { encoding: 'utf8' });
  assert.equal(z.status, 0, z.stderr);
  assert.equal(z.stdout.trim(), addr);

  // A phone on that network opens the page, which offers neither sharing nor quitting there.
  const phone = await h.browser({ executablePath: chromiumIn(net.phone) });
  cleanups.push(() => phone.close());
  const far = await h.open(phone, addr, { init: FAST });
  await far.waitForSelector('#home .tile');
  assert.equal(await far.isHidden('#phone'), true);
  assert.equal(await far.isHidden('#quit'), true);
  assert.deepEqual(far.errors, []);

  await page.click('#qr-lan');
  await page.waitForFunction(() => document.querySelector('#qr-lan').getAttribute('aria-pressed') === 'false');
  assert.equal(await page.textContent('#qr-what'), 'Only this computer can open this library.');
  assert.equal(await page.isHidden('#qr-img'), true);
  assert.equal(await page.textContent('#qr-url'), '');
  assert.equal(await page.evaluate(() => fetch('/api/state').then(r => r.json()).then(s => s.lan)), null);
  await page.click('#qr-x');
  assert.equal(await page.isHidden('#qr'), true);
  assert.deepEqual(page.errors, []);
});
