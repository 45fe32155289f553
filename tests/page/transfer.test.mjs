// Export, share and import through the page against the real core: native
// dialogs are answered through the harness (POST /dialogs), the share
// service is a loopback server started here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { session, account, registry, opaqueAuth, identityAuth, snapshotName, tempDir, waitForIdle } from './support/harness.mjs';
import { shareService } from './support/services.mjs';

const SHARE_ID = '7c9e6679-7425-40de-944b-e07fc1f90ae7';

// Two accounts; only k-a has stored credentials.
const FIXTURE = registry([
  account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
  account({ account_key: 'k-b', email: 'b@example.com', last_used_at: 1 }),
], 'k-a');
const SNAPSHOTS = { 'k-a.auth.json': opaqueAuth('acct-a') };

function utcDate() {
  return new Date().toISOString().slice(0, 10).replaceAll('-', '');
}

async function answerDialog(harness, answer) {
  const res = await fetch(harness.url + '/dialogs', { method: 'POST', body: JSON.stringify(answer) });
  assert.equal(res.status, 204);
}

async function dialogRequests(harness) {
  return (await fetch(harness.url + '/dialogs/requests')).json();
}

async function waitForToast(page, text) {
  await page.waitForFunction((expected) => {
    const toast = document.getElementById('toast');
    return toast && !toast.classList.contains('hidden') && toast.textContent === expected;
  }, text);
  return page.getAttribute('#toast', 'class');
}

async function choose(page, button, slot) {
  await page.click(button);
  await page.waitForSelector('#choice-overlay.visible');
  await page.click('#' + slot);
}

// Nothing was toasted: a flow toasts as it handles its answer, so once every
// answer has been handled a quiet flow has shown nothing.
async function noToast(page) {
  await waitForIdle(page);
  assert.ok(await page.$eval('#toast', (el) => el.classList.contains('hidden')));
}

test('export to file: dismissed, partial and single', async () => {
  const s = await session(FIXTURE, { home: { snapshots: SNAPSHOTS } });
  const out = tempDir('trellick-page-export-');
  try {
    const { page, harness } = s;

    // Dismissed in the save dialog: nothing shown, nothing written.
    const dates = [utcDate()];
    await choose(page, '#export-btn', 'choice-primary');
    await page.waitForFunction(() => !document.getElementById('export-btn').disabled);
    await noToast(page);
    dates.push(utcDate());  // the run may cross midnight UTC
    let requests = await dialogRequests(harness);
    const { defaultName, ...rest } = requests.at(-1);
    assert.deepEqual(rest, { kind: 'save', title: 'Export accounts', filters: [{ name: 'JSON', extensions: ['json'] }] });
    assert.ok(dates.some((d) => defaultName === `trellick-accounts-${d}.json`), defaultName);

    // All accounts, one without credentials: an info toast counts both.
    const all = path.join(out, 'all.json');
    await answerDialog(harness, { path: all });
    await choose(page, '#export-btn', 'choice-primary');
    assert.match(await waitForToast(page, 'Exported 1 accounts — 1 skipped (no stored auth)'), /\binfo\b/);
    const document = JSON.parse(readFileSync(all, 'utf8'));
    assert.deepEqual(Object.keys(document.auths), ['k-a']);
    assert.equal(document.registry.accounts.length, 2);
    assert.equal(statSync(all).mode & 0o777, 0o600);

    // One account from its card.
    const one = path.join(out, 'one.json');
    await answerDialog(harness, { path: one });
    await choose(page, '.account-card[data-key="k-a"] .export-one-btn', 'choice-primary');
    assert.match(await waitForToast(page, 'Exported a@example.com'), /\bsuccess\b/);
    requests = await dialogRequests(harness);
    assert.equal(requests.at(-1).title, 'Export account');
    assert.match(requests.at(-1).defaultName, /^trellick-account-a-example\.com-\d{8}\.json$/);
    assert.deepEqual(JSON.parse(readFileSync(one, 'utf8')).registry.accounts.map((a) => a.account_key), ['k-a']);

    // The card of an account without credentials: the core's text.
    await choose(page, '.account-card[data-key="k-b"] .export-one-btn', 'choice-primary');
    assert.match(await waitForToast(page, 'No usable auth data found for this account.'), /\berror\b/);
    assert.equal((await dialogRequests(harness)).length, requests.length);  // no dialog
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    rmSync(out, { recursive: true, force: true });
  }
});

test('share link: warning, note, upload and the link dialog with copy', async () => {
  const service = await shareService(SHARE_ID);
  const s = await session(FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
  });
  try {
    const { page } = s;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.harness.url });

    // All accounts, an empty note.
    await choose(page, '#export-btn', 'choice-secondary');
    await page.waitForSelector('#modal-overlay.visible');
    assert.equal(await page.textContent('#modal-title'), 'Create a share link?');
    assert.match(await page.getAttribute('#modal-confirm', 'class'), /btn-danger/);
    await page.click('#modal-confirm');
    await page.waitForSelector('#prompt-overlay.visible');
    assert.equal(await page.textContent('#prompt-title'), 'Share note');
    await page.fill('#prompt-input', '   ');
    await page.click('#prompt-confirm');

    // The done dialog shows the service's link, selected.
    await page.waitForFunction(() => document.getElementById('prompt-title').textContent === 'Share link created' &&
      document.getElementById('prompt-overlay').classList.contains('visible'));
    assert.equal(await page.textContent('#prompt-message'), 'Exported 1 accounts. Link expires at 2026-04-01T12:00:00Z.');
    const link = `https://share.example.test/share/${SHARE_ID}`;
    assert.deepEqual(await page.$eval('#prompt-input', (el) => [el.value, el.selectionStart, el.selectionEnd]),
      [link, 0, link.length]);
    assert.equal(await page.textContent('#prompt-confirm'), 'Copy Link');

    assert.equal(service.uploads.length, 1);
    const upload = JSON.parse(service.uploads[0].body);
    assert.equal(service.uploads[0].headers['content-type'], 'application/json');
    assert.equal(upload.note, null);
    assert.equal(upload.ttl_days, 7);
    assert.deepEqual(Object.keys(upload.export.auths), ['k-a']);

    // Copy takes the service's link, not the edited field.
    await page.fill('#prompt-input', 'edited by hand');
    await page.click('#prompt-confirm');
    const toastKind = await waitForToast(page, 'Share link copied');
    assert.match(toastKind, /\bsuccess\b/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);

    // One account with a note; closing the done dialog still confirms it.
    await choose(page, '.account-card[data-key="k-a"] .export-one-btn', 'choice-secondary');
    await page.waitForSelector('#modal-overlay.visible');
    assert.equal(await page.textContent('#modal-message'),
      'Anyone with the link can import the credentials for a@example.com until the link expires. Only share it with people you trust.');
    await page.click('#modal-confirm');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.fill('#prompt-input', '  Team backup  ');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('prompt-message').textContent.startsWith('Exported a@example.com.'));
    const single = JSON.parse(service.uploads[1].body);
    assert.equal(single.note, 'Team backup');
    assert.deepEqual(single.export.registry.accounts.map((a) => a.account_key), ['k-a']);
    await page.keyboard.press('Escape');
    await waitForToast(page, 'Share link created');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
  }
});

test('share link: a failing upload toasts the core\'s text', async () => {
  const s = await session(FIXTURE, { home: { snapshots: SNAPSHOTS } });
  try {
    const { page } = s;
    await choose(page, '#export-btn', 'choice-secondary');
    await page.click('#modal-confirm');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.click('#prompt-confirm');
    const kind = await page.waitForFunction(() => {
      const toast = document.getElementById('toast');
      return !toast.classList.contains('hidden') && toast.textContent.startsWith('Share upload failed: ') && toast.className;
    });
    assert.match(await kind.jsonValue(), /\berror\b/);
  } finally {
    await s.close();
  }
});

test('import from a file, a Sub2API file and a share link: toast and redraw', async () => {
  const service = await shareService(SHARE_ID);
  const s = await session(registry([]), {
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
  });
  const dir = tempDir('trellick-page-import-');
  try {
    const { page, harness } = s;
    assert.equal(await page.$$eval('#account-list .account-card', (cards) => cards.length), 0);

    // Dismissed: nothing.
    await choose(page, '#empty-import-btn', 'choice-primary');
    await page.waitForFunction(() => !document.getElementById('import-btn').disabled);
    await noToast(page);
    assert.deepEqual((await dialogRequests(harness)).at(-1),
      { kind: 'open', title: 'Import accounts', defaultName: null, filters: [{ name: 'JSON', extensions: ['json'] }] });

    // A file of our own format.
    const file = path.join(dir, 'export.json');
    const key = 'user-file::acct-file';
    writeFileSync(file, JSON.stringify({
      type: 'trellick-accounts', version: 1,
      registry: { accounts: [account({ account_key: key, email: 'file@example.com' })] },
      auths: { [key]: identityAuth('user-file', 'acct-file') },
    }));
    await answerDialog(harness, { path: file });
    await choose(page, '#import-btn', 'choice-primary');
    assert.match(await waitForToast(page, 'Import complete — 1 added, 0 updated'), /\bsuccess\b/);
    await page.waitForSelector(`.account-card[data-key="${key}"]`);
    assert.ok(existsSync(path.join(s.home, 'accounts', snapshotName(key))));

    // The green Sub2API slot opens the same file dialog; a file that is not
    // JSON gets the core's text.
    const broken = path.join(dir, 'broken.json');
    writeFileSync(broken, '{"type": ');
    await answerDialog(harness, { path: broken });
    await choose(page, '#import-btn', 'choice-tertiary');
    const kind = await page.waitForFunction(() => {
      const toast = document.getElementById('toast');
      return !toast.classList.contains('hidden') && toast.textContent.startsWith('Cannot read the file: ') && toast.className;
    });
    assert.match(await kind.jsonValue(), /\berror\b/);

    // A share link: the same account again, now updated.
    const shared = await harness.invoke('export_accounts_share', { opts: { note: null, ttlDays: 7 } });
    assert.equal(shared.ok, true);
    await choose(page, '#import-btn', 'choice-secondary');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.fill('#prompt-input', shared.shareUrl);
    await page.keyboard.press('Enter');
    await waitForToast(page, 'Import complete — 0 added, 1 updated');
    await page.waitForSelector(`.account-card[data-key="${key}"]`);

    // A link without an id: the core's text.
    await choose(page, '#import-btn', 'choice-secondary');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.fill('#prompt-input', 'https://share.example.test/share/nothing-here');
    await page.keyboard.press('Enter');
    assert.match(await waitForToast(page, 'Invalid share link.'), /\berror\b/);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
