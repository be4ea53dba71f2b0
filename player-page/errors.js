'use strict';
// Cannot-play messages and skipping: a file that will not play says why and, while the
// launcher answers, the queue goes on after a pause; three in a row stop it.

const ERR_MAX = 3;
let errRun = 0;
let errTimer = 0;

async function launcherAnswers() {
  if (location.protocol === 'file:') return true;
  try {
    const r = await Promise.race([fetch('api/state', { cache: 'no-store' }), sleep(5000).then(() => null)]);
    return !!r && r.ok;
  } catch { return false; }
}

function errHide() {
  clearTimeout(errTimer);
  errTimer = 0;
  $('#err').hidden = true;
}

function errReason(el, answers) {
  if (!answers) return 'The stick was unplugged or kestrum stopped.';
  const code = el.error ? el.error.code : 0;
  if (code === 2) return 'The file could not be read from the stick.';
  if (location.protocol === 'file:') return 'This browser cannot play this file, or the file is missing.';
  if (code === 3) return 'The file is damaged or this browser cannot decode it.';
  return 'This browser cannot play this file\'s format.';
}

async function failed(el) {
  const t = queue[at];
  if (!t || el !== current() || !el.getAttribute('src')) return;
  const answers = await launcherAnswers();
  if (queue[at] !== t) return;
  errRun++;
  const last = mode.repeat === 'off' && order.indexOf(at) === order.length - 1;
  const skip = answers && queue.length > 1 && !last && errRun < ERR_MAX;
  let text = errReason(el, answers);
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
