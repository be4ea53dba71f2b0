'use strict';
// Cannot-play messages and skipping: a file that will not play says why and, while the
// launcher answers, the queue goes on after a pause; three in a row stop it.

const ERR_MAX = 3;
let errRun = 0;
let errTimer = 0;

// The launcher's answer to a request, or null when it fails or takes over 5 s.
async function askLauncher(path, init) {
  try {
    return await Promise.race([fetch(path, { cache: 'no-store', ...init }), sleep(5000).then(() => null)]);
  } catch { return null; }
}

async function launcherAnswers() {
  if (location.protocol === 'file:') return true;
  const r = await askLauncher('api/state');
  return !!r && r.ok;
}

// Whether the launcher answers that the file is not there (gone from the stick since the scan).
async function fileGone(rel) {
  const r = await askLauncher(url(rel), { method: 'HEAD' });
  return !!r && r.status === 404;
}

function errHide() {
  clearTimeout(errTimer);
  errTimer = 0;
  $('#err').hidden = true;
}

function errReason(el, answers, gone) {
  if (!answers) return 'The stick was unplugged or kestrum stopped.';
  const code = el.error ? el.error.code : 0;
  if (code === 2) return 'The file could not be read from the stick.';
  if (location.protocol === 'file:') return 'This browser cannot play this file, or the file is missing.';
  if (gone) return 'The file is missing from the stick.';
  if (code === 3) return 'The file is damaged or this browser cannot decode it.';
  return 'This browser cannot play this file\'s format.';
}

async function failed(el) {
  const t = queue[at];
  if (!t || el !== current() || !el.getAttribute('src')) return;
  const answers = await launcherAnswers();
  // A file that answers 404 reads to the element as one of a format it cannot play.
  const gone = answers && location.protocol !== 'file:' && !(el.error && el.error.code === 2) && await fileGone(t.rel);
  if (queue[at] !== t) return;
  errRun++;
  const last = mode.repeat === 'off' && order.indexOf(at) === order.length - 1;
  const skip = answers && queue.length > 1 && !last && errRun < ERR_MAX;
  let text = errReason(el, answers, gone);
  if (skip) text += ' Skipping to the next in a few seconds.';
  else if (answers && errRun >= ERR_MAX) text += ' ' + ERR_MAX + ' files in a row would not play, so playback stopped.';

  const row = $('#err');
  (t.video ? $('#screen') : $('#bar')).prepend(row);
  row.textContent = '';
  const b = document.createElement('b');
  b.textContent = t.title;
  row.append(b, ' ' + text);
  if (answers) {
    const a = document.createElement('a');
    a.href = url(t.rel);
    a.target = '_blank';
    a.rel = 'noopener';
    a.textContent = 'Open file';
    row.append(' ', a);
  }
  const x = document.createElement('button');
  x.type = 'button';
  x.className = 'err-x';
  x.title = 'Dismiss';
  x.setAttribute('aria-label', 'Dismiss');
  x.textContent = '✕';
  x.addEventListener('click', errHide);
  row.append(' ', x);
  row.hidden = false;

  clearTimeout(errTimer);
  if (skip) errTimer = setTimeout(() => { if (queue[at] === t) step(1, false, { auto: true }); }, ERR_SKIP_MS);
}

for (const el of [audio, video]) {
  el.addEventListener('error', () => failed(el));
  el.addEventListener('playing', () => { if (el === current()) { errRun = 0; errHide(); } });
}
onPlay((t, how) => { if (!how.auto) errRun = 0; });
