// The manager page in headless Chromium against the real manager over folder sticks: the whole
// write flow to a verify, a cancel, server refusals, a stopped manager, and hostile folder names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { browser, managerPath, needs, shot, tmpdir } from './helpers.mjs';

const HOSTILE = '<img src=x onerror=window.p=1>';

function put(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// A home folder with a source and a hostile folder, and a sticks folder with two folder sticks
// and a blank one.
function world({ big = 0 } = {}) {
  const top = tmpdir('kq-mgr-');
  const home = path.join(top, 'home');
  const src = path.join(home, 'src');
  const sticks = path.join(top, 'sticks');
  put(path.join(src, 'kestrum.toml'), 'label = "SRC"\nname = "Test source"\n');
  put(path.join(src, 'media/music/Band/Album/01 Song.mp3'), Buffer.alloc(150000, 7));
  put(path.join(src, 'media/music/Band/Album/02 Song.mp3'), 'second song');
  put(path.join(src, 'media/docs/' + HOSTILE + '.txt'), 'a hostile file name');
  if (big) put(path.join(src, 'media/video/big.mp4'), Buffer.alloc(big, 3));
  fs.mkdirSync(path.join(home, HOSTILE), { recursive: true });
  put(path.join(sticks, 'a/kestrum.toml'), 'label = "AA"\n');
  put(path.join(sticks, 'b/kestrum.toml'), 'label = "BB"\n');
  fs.mkdirSync(path.join(sticks, 'blank'));
  return { top, home, src, sticks, a: path.join(sticks, 'a'), b: path.join(sticks, 'b') };
}

// The real manager; resolves once it printed its address.
async function start(w, env = {}) {
  const proc = spawn(managerPath(), ['--no-open', '--port', '0'], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: w.home, KQ_STICKS_UNDER: w.sticks, KQ_RECEIPTS: path.join(w.top, 'receipts'), ...env },
  });
  let out = '';
  const url = await new Promise(resolve => {
    const timer = setTimeout(() => resolve(null), 10000);
    proc.stdout.on('data', d => {
      out += d;
      const m = /manager API on (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{32}) /.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', () => { clearTimeout(timer); resolve(null); });
  });
  assert.ok(url, 'the manager printed no address: ' + out);
  const exited = new Promise(resolve => proc.on('exit', resolve));
  return { url, stop: async () => { if (proc.exitCode === null) { proc.kill('SIGTERM'); await exited; } } };
}

// A page that records script errors and every policy violation.
async function open(ctx, url) {
  const page = await ctx.newPage();
  page.errors = [];
  page.csp = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  page.on('console', m => { if (/Content Security Policy/i.test(m.text())) page.csp.push(m.text()); });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', e => console.log('Content Security Policy violation: ' + e.violatedDirective));
  });
  await page.goto(url);
  return page;
}

// The page ran without a script error or a policy violation.
function clean(page) {
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.csp, []);
}

const msg = page => page.locator('#msg');
const same = (x, y) => fs.readFileSync(x).equals(fs.readFileSync(y));

// Picks the source and both sticks and checks; with `labels`, types both sticks' labels too.
async function pickAndCheck(page, w, { labels = false } = {}) {
  await page.locator('[data-pick="src"]').click();
  await assert.doesNotReject(page.locator('#src').filter({ hasText: w.src }).waitFor());
  await page.locator(`[data-stick="${w.a}"]`).click();
  await page.locator(`[data-stick="${w.b}"]`).click();
  await page.locator('#check').click();
  await page.locator(`[data-plan="${w.b}"]`).waitFor();
  if (!labels) return;
  await page.locator(`[data-label="${w.a}"]`).fill('AA');
  await page.locator(`[data-label="${w.b}"]`).fill('BB');
}

test('the whole write to two folder sticks ends written and verified, hostile names stay text', async t => {
  if (!needs(t, managerPath(), 'kestrum-manager')) return;
  const w = world();
  const m = await start(w);
  const ctx = await browser();
  try {
    const page = await open(ctx, m.url);
    await page.locator('[data-open="src"]').waitFor();
    assert.equal(new URL(page.url()).hash, '', 'the token left the address bar');
    // The hostile folder is a row whose name is exactly its text.
    assert.equal(await page.locator('#dirs .name').filter({ hasText: HOSTILE }).count(), 1);
    assert.equal(await page.locator('#dirs img').count(), 0);
    assert.equal(await page.locator('[data-stick]').count(), 2);
    assert.match(await page.locator('#blanks').innerText(), /Sticks without settings/);
    await shot(page, 'manager-1-source');

    await pickAndCheck(page, w);
    assert.equal(await page.locator('[data-plan]').count(), 2);
    assert.match(await page.locator('[data-stale]').innerText(), /not packed yet/);
    assert.ok(await page.locator('#write').isDisabled());
    assert.equal(await page.locator('#why').innerText(), 'type the label of 2 more stick(s)');
    await page.locator(`[data-label="${w.a}"]`).fill('aa');
    await page.locator(`[data-label="${w.b}"]`).fill('BB');
    assert.ok(await page.locator('#write').isDisabled(), 'a label in another case does not match');
    await page.locator(`[data-label="${w.a}"]`).fill('AA');
    assert.equal(await page.locator('#why').innerText(), 'ready');
    // The hostile file name is listed as text in the plan card.
    await page.locator(`[data-plan="${w.a}"] summary`).first().click();
    assert.match(await page.locator(`[data-plan="${w.a}"]`).innerText(), /<img src=x onerror=window\.p=1>\.txt/);
    await shot(page, 'manager-2-plan');

    await page.locator('#write').click();
    await msg(page).filter({ hasText: 'Finished: every stick is written.' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#s-job').getAttribute('data-done'), 'true');
    assert.equal(await page.locator('[data-job] [data-ok]').count(), 2);
    for (const stick of [w.a, w.b])
      for (const rel of ['media/music/Band/Album/01 Song.mp3', 'media/music/Band/Album/02 Song.mp3', 'media/docs/' + HOSTILE + '.txt'])
        assert.ok(same(path.join(w.src, rel), path.join(stick, rel)), stick + ' ' + rel);
    assert.ok(await page.locator('#receipt-go').isVisible());
    await shot(page, 'manager-3-written');

    // The tools around the write: a receipt, the health check of source and sticks, settings.
    await page.locator('#receipt-go').click();
    await page.locator('#receipt-out').filter({ hasText: /^saved \S/ }).waitFor();
    await page.locator('[data-receipt]').first().waitFor();
    assert.equal(await page.locator('[data-receipt]').count(), 1);
    await page.locator('#health').click();
    await page.locator('[data-doctor]').nth(2).waitFor();
    assert.equal(await page.locator('[data-doctor][data-source]').count(), 1);
    await page.locator('#set summary').click();
    await page.waitForFunction(() => document.querySelector('#set-body input').value === 'Test source');
    await shot(page, 'manager-3b-tools');

    await page.locator('#verify-go').click();
    await msg(page).filter({ hasText: 'Verified: every file on every stick matches the source.' }).waitFor();
    assert.equal(await page.locator('#s-verify').getAttribute('data-state'), 'ok');
    assert.equal(await page.locator('[data-verify] [data-verified]').count(), 2);
    await shot(page, 'manager-4-verified');
    await page.setViewportSize({ width: 390, height: 844 });
    await page.locator('#s-verify').scrollIntoViewIfNeeded();
    await shot(page, 'manager-5-phone');
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, 'manager-6-phone-top');

    // A reload keeps the token and the picks; a new tab on the bare address has no token.
    await page.reload();
    await page.locator('[data-open="src"]').waitFor();
    assert.equal(await page.locator('#src').innerText(), w.src);
    // The finished job is shown again.
    await page.locator('#s-job[data-done="true"]').waitFor();
    assert.equal(await page.locator('[data-job]').count(), 2);
    const bare = await open(ctx, m.url.replace(/#.*/, ''));
    await msg(bare).filter({ hasText: 'No token: open the address the manager printed' }).waitFor();

    assert.equal(await page.evaluate(() => window.p), undefined);
    clean(page);
  } finally {
    await ctx.close();
    await m.stop();
  }
});

test('a cancelled write offers no verify, a refused write shows the server text, a stopped manager never succeeds', async t => {
  if (!needs(t, managerPath(), 'kestrum-manager')) return;
  // Big enough that, at 150 ms a megabyte, neither stick is through it long after the cancel
  // is clicked, however busy the machine: the cancel lands while both still have it to write.
  const w = world({ big: 64 * 1048576 });
  const m = await start(w, { KQ_SLOW_COPY: '150' });
  const ctx = await browser();
  try {
    const page = await open(ctx, m.url);
    await page.locator('[data-open="src"]').waitFor();
    await pickAndCheck(page, w, { labels: true });
    await page.locator('#write').click();
    await page.locator('#cancel').waitFor();
    await page.locator('[data-job]').first().filter({ hasText: 'big.mp4' }).waitFor({ timeout: 20000 });
    await page.locator('#cancel').click();
    await msg(page).filter({ hasText: 'Cancelled. Unfinished files stay as .kqpart; Check again to finish.' }).waitFor({ timeout: 20000 });
    assert.equal(await page.locator('[data-job] [data-cancelled]').count(), 2);
    assert.ok(await page.locator('#s-verify').isHidden());
    assert.ok(await page.locator('#receipt-go').isVisible());
    assert.ok(!fs.existsSync(path.join(w.a, 'media/video/big.mp4')));
    await shot(page, 'manager-7-cancelled');

    // The stick's label changes after the plan: the server refuses and the page shows its text.
    await page.locator('#check').click();
    await page.locator(`[data-plan="${w.b}"]`).waitFor();
    await page.locator(`[data-label="${w.a}"]`).fill('AA');
    await page.locator(`[data-label="${w.b}"]`).fill('BB');
    put(path.join(w.b, 'kestrum.toml'), 'label = "CC"\n');
    await page.locator('#write').click();
    await msg(page).filter({ hasText: 'was not named' }).waitFor();
    assert.ok(await page.locator('#s-plan').isHidden());
    await shot(page, 'manager-8-refused');

    await m.stop();
    await page.locator('#rescan').click();
    await page.waitForFunction(() => !document.querySelector('#msg').hidden && !/was not named/.test(document.querySelector('#msg').textContent));
    assert.ok(!(await msg(page).getAttribute('class') || '').includes('good'));
    await page.locator('#check').click();
    await page.waitForTimeout(300);
    assert.ok(await page.locator('#s-plan').isHidden(), 'no plan from a stopped manager');
    clean(page);
  } finally {
    await ctx.close();
    await m.stop();
  }
});

// Holds every call of the method to the route until released, counting them: while a call is
// out, a second click on its button must start nothing.
async function held(page, route, method = 'POST') {
  const h = { calls: 0 };
  let release;
  const gate = new Promise(r => { release = r; });
  await page.route(u => u.pathname === route, async r => {
    if (r.request().method() !== method) return r.continue();
    h.calls++;
    await gate;
    await r.continue();
  });
  h.release = async () => { release(); };
  h.out = async (n = 1) => {
    for (let i = 0; i < 500 && h.calls < n; i++) await new Promise(r => setTimeout(r, 10));
    assert.equal(h.calls, n, route + ' is called ' + n + ' time(s)');
  };
  h.done = async () => { await page.unroute(u => u.pathname === route); };
  return h;
}

test('a double-click starts one call, a reloaded job keeps its labels, up-to-date sticks offer no write, verify keeps its source', async t => {
  if (!needs(t, managerPath(), 'kestrum-manager')) return;
  const w = world();
  const other = path.join(w.home, 'other');
  const otherText = '# by hand\nlabel = "OTHER"\nname = "Other"   # its title\n[ui]\n# colour\n';
  put(path.join(other, 'kestrum.toml'), otherText);
  put(path.join(other, 'media/docs/other.txt'), 'not on any stick');
  const m = await start(w);
  const ctx = await browser();
  try {
    const page = await open(ctx, m.url);
    await page.locator('[data-open="src"]').waitFor();
    await pickAndCheck(page, w, { labels: true });
    let h = await held(page, '/api/apply');
    await page.locator('#write').dblclick();
    await h.out();
    await h.release();
    await msg(page).filter({ hasText: 'Finished: every stick is written.' }).waitFor({ timeout: 30000 });
    await h.done();
    assert.equal(h.calls, 1, 'Write');

    // Another source picked after the write: Verify still reads back the job's own.
    await page.locator('[data-pick="other"]').click();
    h = await held(page, '/api/plan');
    await page.locator('#verify-go').dblclick();
    await h.out();
    assert.ok(await page.locator('#verify-go').isDisabled());
    await h.release();
    await msg(page).filter({ hasText: 'Verified: every file on every stick matches the source.' }).waitFor();
    await h.done();
    assert.equal(h.calls, 1, 'Verify');
    assert.equal(await page.locator('[data-verify]').count(), 2);

    h = await held(page, '/api/receipt');
    await page.locator('#receipt-go').dblclick();
    await h.out();
    assert.ok(await page.locator('#receipt-go').isDisabled());
    await h.release();
    await page.locator('#receipt-out').filter({ hasText: /^saved \S/ }).waitFor();
    await h.done();
    assert.equal(h.calls, 1, 'Save receipt');
    const receipts = fs.readdirSync(path.join(w.top, 'receipts'));
    assert.equal(receipts.length, 1, receipts.join(' '));
    const receipt = fs.readFileSync(path.join(w.top, 'receipts', receipts[0]), 'utf8');
    assert.equal((receipt.match(/verify: all \d+ files match/g) || []).length, 2, receipt);

    await page.locator('#set summary').click();
    await page.waitForFunction(() => document.querySelector('#set-body input').value === 'Other');
    await page.locator('#set-body input').first().fill('Renamed');
    h = await held(page, '/api/settings');
    await page.locator('#set-body button.primary').dblclick();
    await h.out();
    assert.ok(await page.locator('#set-body button.primary').isDisabled());
    await h.release();
    await page.locator('#set-body .note').filter({ hasText: 'saved' }).waitFor();
    await h.done();
    assert.equal(h.calls, 1, 'Save settings');
    assert.equal(await page.locator('#set-body input').first().inputValue(), 'Renamed');
    assert.equal(fs.readFileSync(path.join(other, 'kestrum.toml'), 'utf8'),
      otherText.replace('"Other"', '"Renamed"').replace('[ui]', 'style = "general"\nenrichment = false\n[ui]'));

    // After a reload the finished job is drawn before the stick list has answered, and again
    // with its sticks' labels once it has.
    h = await held(page, '/api/sticks', 'GET');
    await page.reload();
    await page.locator('#s-job[data-done="true"]').waitFor();
    await h.out();
    assert.equal(await page.locator(`[data-job="${w.a}"] .head b`).innerText(), '(no label)');
    await h.release();
    await page.locator(`[data-job="${w.a}"] .head b`).filter({ hasText: /^AA$/ }).waitFor();
    await page.locator(`[data-job="${w.b}"] .head b`).filter({ hasText: /^BB$/ }).waitFor();
    await h.done();

    // Both sticks are up to date: no label is asked and nothing can be written. Check and
    // Missing covers, double-clicked, ask once (covers: once for each picked stick).
    await page.locator('[data-pick="src"]').click();
    h = await held(page, '/api/plan');
    await page.locator('#check').dblclick();
    await h.out();
    assert.ok(await page.locator('#check').isDisabled());
    await h.release();
    await page.locator(`[data-plan="${w.b}"]`).waitFor();
    await h.done();
    assert.equal(h.calls, 1, 'Check');
    assert.ok(await page.locator('#check').isEnabled(), 'Check is usable again once its plan is shown');
    h = await held(page, '/api/covers', 'GET');
    await page.locator('#covers-look').dblclick();
    await h.out(2);
    await h.release();
    await page.locator('#covers .card').nth(1).waitFor();
    await h.done();
    assert.equal(h.calls, 2, 'Missing covers');
    assert.equal(await page.locator('[data-plan] [data-label]').count(), 0);
    assert.equal(await page.locator('[data-plan] [data-nothing]').count(), 2);
    assert.ok(await page.locator('#write').isDisabled());
    assert.equal(await page.locator('#why').innerText(), 'nothing to write: every stick is up to date');
    await page.locator('#write').scrollIntoViewIfNeeded();
    await shot(page, 'manager-9-up-to-date');
    await page.setViewportSize({ width: 360, height: 640 });
    await page.locator('#s-plan').scrollIntoViewIfNeeded();
    await shot(page, 'manager-10-up-to-date-phone');
    await page.setViewportSize({ width: 1280, height: 800 });

    // Only the stick that lacks a file is asked for its label and written.
    fs.rmSync(path.join(w.b, 'media/music/Band/Album/02 Song.mp3'));
    await page.locator('#check').click();
    await page.locator(`[data-plan="${w.b}"] [data-label]`).waitFor();
    assert.equal(await page.locator('[data-plan] [data-label]').count(), 1);
    assert.equal(await page.locator('#why').innerText(), 'type the label of 1 more stick(s)');
    await page.locator(`[data-label="${w.b}"]`).fill('BB');
    assert.equal(await page.locator('#why').innerText(), 'ready');
    await page.locator('#write').click();
    await msg(page).filter({ hasText: 'Finished: every stick is written.' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('[data-job]').count(), 1);
    assert.ok(same(path.join(w.src, 'media/music/Band/Album/02 Song.mp3'), path.join(w.b, 'media/music/Band/Album/02 Song.mp3')));

    // Health and Pack, double-clicked, ask once (Health: once for each folder); picks changed
    // while they run leave them disabled, so a further click starts nothing either.
    for (const [button, route, method, calls, answered] of [
      ['#health', '/api/doctor', 'GET', 3, '#doctor [data-doctor]:nth-child(3)'],
      ['#pack', '/api/pack', 'POST', 1, '#packed.good, #packed.bad'],
    ]) {
      h = await held(page, route, method);
      await page.locator(button).dblclick();
      await h.out(calls);
      for (let i = 0; i < 2; i++) {
        await page.locator(`[data-stick="${w.b}"]`).click();
        assert.ok(await page.locator(button).isDisabled(), button + ' stays disabled while it runs');
        await page.locator(button).click({ force: true });
      }
      await shot(page, 'manager-11-' + button.slice(1) + '-running');
      await h.release();
      await page.locator(answered).waitFor();
      await h.done();
      assert.equal(h.calls, calls, button);
      assert.ok(await page.locator(button).isEnabled(), button + ' is usable again once it has answered');
    }
    await shot(page, 'manager-12-pack-answered');
    clean(page);
  } finally {
    await ctx.close();
    await m.stop();
  }
});

test('an import plan lists every left-out name as text, and the cover count says which album folders it leaves out', async t => {
  if (!needs(t, managerPath(), 'kestrum-manager')) return;
  const w = world();
  const old = path.join(w.home, 'old');
  put(path.join(old, 'Band/Album/01 Song.mp3'), 'an old song');
  put(path.join(old, '.' + HOSTILE), 'a hidden hostile name');
  fs.symlinkSync('Band/Album/01 Song.mp3', path.join(old, 'link.mp3'));
  assert.equal(spawnSync('mkfifo', [path.join(old, 'pipe.mp3')]).status, 0, 'mkfifo');
  put(path.join(w.a, 'kestrum.toml'), 'label = "AA"\nenrichment = true\n');
  for (const album of ['Tab\tAlbum', 'Line\nBreak']) put(path.join(w.a, 'media/music/Band', album, '01.mp3'), 'x');
  const m = await start(w);
  const ctx = await browser();
  try {
    const page = await open(ctx, m.url);
    await page.locator('[data-pick="src"]').click();
    await page.locator('#src').filter({ hasText: w.src }).waitFor();
    await page.locator('[data-open="old"]').click();
    await page.locator('#here').filter({ hasText: old }).waitFor();
    await page.locator('#imp summary').click();
    await page.locator('#imp-body button.primary', { hasText: 'Plan import' }).click();
    const left = page.locator('[data-imp="left"]');
    await left.waitFor();
    assert.equal(await left.locator('summary').innerText(), '3 left out (never imported)');
    await left.locator('summary').click();
    assert.deepEqual(await left.locator('li').allInnerTexts(),
      ['.' + HOSTILE + ': hidden name', 'link.mp3: link', 'pipe.mp3: pipe, socket or device']);
    assert.equal(await page.locator('#imp-body img').count(), 0);
    await left.scrollIntoViewIfNeeded();
    await shot(page, 'manager-11-import-left');
    await page.setViewportSize({ width: 360, height: 640 });
    await left.scrollIntoViewIfNeeded();
    await shot(page, 'manager-12-import-left-phone');
    await page.setViewportSize({ width: 1280, height: 800 });

    // What is left out is never copied, so the import ends cleanly beside the pipe.
    await page.locator('#imp-body button.primary', { hasText: 'Copy 1 into the source' }).click();
    await page.locator('#imp-body .good').filter({ hasText: 'Copied 1 into the source. Pack, then Check.' }).waitFor({ timeout: 30000 });

    await page.locator(`[data-stick="${w.a}"]`).click();
    await page.locator('#covers-look').click();
    const card = page.locator(`[data-covers="${w.a}"]`);
    await card.waitFor();
    assert.equal(await card.locator('[data-unrecordable]').innerText(),
      '! 2 album folder(s) left out: a tab or line break in a folder name cannot be recorded in cache/enrich.tsv.');
    assert.equal(await card.getAttribute('data-missing'), '0');
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'manager-13-covers-left');
    await page.setViewportSize({ width: 360, height: 640 });
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'manager-14-covers-left-phone');

    assert.equal(await page.evaluate(() => window.p), undefined);
    clean(page);
  } finally {
    await ctx.close();
    await m.stop();
  }
});
