// Export, share and import through the page against the real core: native
// dialogs are answered through the harness (POST /dialogs), the share
// service is a loopback server started here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  session, account, registry, opaqueAuth, tempDir, waitForIdle, toastCount, toastsSince, waitForToast,
} from './support/harness.mjs';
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

async function choose(page, button, slot) {
  await page.click(button);
  await page.waitForSelector('#choice-overlay.visible');
  await page.click('#' + slot);
}

// Nothing was toasted since the mark: a flow toasts as it handles its
// answer, so once every answer has been handled a quiet flow has shown
// nothing.
async function noToast(page, since) {
  await waitForIdle(page);
  assert.deepEqual(await toastsSince(page, since), []);
}

// The toast a flow started by `action` shows first.
async function toastOf(page, action) {
  const since = await toastCount(page);
  await action();
  return waitForToast(page, { since });
}

test('export to file: dismissed, partial and single', async () => {
  const s = await session(FIXTURE, { home: { snapshots: SNAPSHOTS } });
  const out = tempDir('trellick-page-export-');
  try {
    const { page, harness } = s;

    // Dismissed in the save dialog: nothing shown, nothing written.
    const dates = [utcDate()];
    const since = await toastCount(page);
    await choose(page, '#export-btn', 'choice-primary');
    await page.waitForFunction(() => !document.getElementById('export-btn').disabled);
    await noToast(page, since);
    dates.push(utcDate());  // the run may cross midnight UTC
    let requests = await dialogRequests(harness);
    const { defaultName, ...rest } = requests.at(-1);
    assert.deepEqual(rest, { kind: 'save', title: 'Export accounts', filters: [{ name: 'JSON', extensions: ['json'] }] });
    assert.ok(dates.some((d) => defaultName === `trellick-accounts-${d}.json`), defaultName);

    // All accounts, one without credentials: an info toast counts both.
    const all = path.join(out, 'all.json');
    await answerDialog(harness, { path: all });
    assert.deepEqual(await toastOf(page, () => choose(page, '#export-btn', 'choice-primary')),
      { text: 'Exported 1 accounts — 1 skipped (no stored auth)', kind: 'info' });
    const document = JSON.parse(readFileSync(all, 'utf8'));
    assert.deepEqual(Object.keys(document.auths), ['k-a']);
    assert.equal(document.registry.accounts.length, 2);
    assert.equal(statSync(all).mode & 0o777, 0o600);

    // One account from its card.
    const one = path.join(out, 'one.json');
    await answerDialog(harness, { path: one });
    assert.deepEqual(await toastOf(page, () => choose(page, '.account-card[data-key="k-a"] .export-one-btn', 'choice-primary')),
      { text: 'Exported a@example.com', kind: 'success' });
    requests = await dialogRequests(harness);
    assert.equal(requests.at(-1).title, 'Export account');
    assert.match(requests.at(-1).defaultName, /^trellick-account-a-example\.com-\d{8}\.json$/);
    assert.deepEqual(JSON.parse(readFileSync(one, 'utf8')).registry.accounts.map((a) => a.account_key), ['k-a']);

    // The card of an account without credentials: the core's text.
    assert.deepEqual(await toastOf(page, () => choose(page, '.account-card[data-key="k-b"] .export-one-btn', 'choice-primary')),
      { text: 'No usable auth data found for this account.', kind: 'error' });
    assert.equal((await dialogRequests(harness)).length, requests.length);  // no dialog
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    rmSync(out, { recursive: true, force: true });
  }
});

// Runs Create Share Link for all accounts with an empty note, up to the done
// dialog.
async function shareAll(page) {
  await choose(page, '#export-btn', 'choice-secondary');
  await page.waitForSelector('#modal-overlay.visible');
  await page.click('#modal-confirm');
  await page.waitForSelector('#prompt-overlay.visible');
  await page.click('#prompt-confirm');
  await page.waitForFunction(() => document.getElementById('prompt-title').textContent !== 'Share note' &&
    document.getElementById('prompt-overlay').classList.contains('visible'));
}

// The done dialog as the user sees it.
const doneDialog = (page) => page.evaluate(() => {
  const input = document.getElementById('prompt-input');
  const note = document.getElementById('prompt-note');
  return {
    icon: document.getElementById('prompt-icon').className,
    title: document.getElementById('prompt-title').textContent,
    // ICU puts a narrow no-break space before "PM": any space reads as one.
    message: document.getElementById('prompt-message').textContent.replace(/\s/g, ' '),
    buttons: [document.getElementById('prompt-cancel').textContent, document.getElementById('prompt-confirm').textContent],
    link: [input.value, input.selectionStart, input.selectionEnd, document.activeElement === input],
    note: note.classList.contains('hidden') ? null : note.textContent,
  };
});

const LINK = `https://share.example.test/share/${SHARE_ID}`;
const SELECTED = [LINK, 0, LINK.length, true];

test('share link: warning, note, upload and the link dialog with copy', async () => {
  const service = await shareService(SHARE_ID);
  const s = await session(FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
    timezoneId: 'Asia/Tokyo',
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
    assert.equal(await page.getAttribute('#prompt-icon', 'class'), 'modal-icon warn');
    await page.fill('#prompt-input', '   ');
    await page.click('#prompt-confirm');

    // The done dialog shows the service's link, selected.
    await page.waitForFunction(() => document.getElementById('prompt-title').textContent === 'Share link created' &&
      document.getElementById('prompt-overlay').classList.contains('visible'));
    assert.deepEqual(await doneDialog(page), {
      icon: 'modal-icon success', title: 'Share link created',
      message: 'Exported 1 accounts. Link expires at Apr 1, 2026, 9:00 PM.',
      buttons: ['Close', 'Copy Link'], link: SELECTED, note: null,
    });

    assert.equal(service.uploads.length, 1);
    const upload = JSON.parse(service.uploads[0].body);
    assert.equal(service.uploads[0].headers['content-type'], 'application/json');
    assert.equal(upload.note, null);
    assert.equal(upload.ttl_days, 7);
    assert.deepEqual(Object.keys(upload.export.auths), ['k-a']);

    // Copy takes the service's link, not the edited field.
    await page.fill('#prompt-input', 'edited by hand');
    assert.deepEqual(await toastOf(page, () => page.click('#prompt-confirm')), { text: 'Share link copied', kind: 'success' });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LINK);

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
    assert.deepEqual(await toastOf(page, () => page.keyboard.press('Escape')), { text: 'Share link created', kind: 'success' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
  }
});

// One page serves every language of a table: the language is chosen with
// the page's own select before each case.
async function inLanguage(page, lang) {
  await page.selectOption('#lang-select', lang);
}

test('share link: the done dialog in each language, its expiry local or as given', async (t) => {
  const cases = [
    { lang: 'en', expiresAt: '2026-04-01T12:00:00Z', message: 'Exported 1 accounts. Link expires at Apr 1, 2026, 9:00 PM.',
      buttons: ['Close', 'Copy Link'] },
    { lang: 'zh', expiresAt: '2026-04-01T12:00:00Z', message: '已导出 1 个账户。链接过期时间：2026年4月1日 21:00。',
      buttons: ['关闭', '复制链接'] },
    { lang: 'ja', expiresAt: '2026-04-01T12:00:00Z', message: 'アカウント 1 件をエクスポートしました。リンクの有効期限: 2026/04/01 21:00。',
      buttons: ['閉じる', 'リンクをコピー'] },
    { lang: 'en', expiresAt: 'in a week', message: 'Exported 1 accounts. Link expires at in a week.', buttons: ['Close', 'Copy Link'] },
    { lang: 'ja', expiresAt: '2026-13-45T99:00:00Z', message: 'アカウント 1 件をエクスポートしました。リンクの有効期限: 2026-13-45T99:00:00Z。',
      buttons: ['閉じる', 'リンクをコピー'] },
  ];
  const service = await shareService(SHARE_ID);
  const s = await session(FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
    timezoneId: 'Asia/Tokyo',
  });
  try {
    const { page } = s;
    for (const c of cases) {
      await t.test(`${c.lang}: ${c.expiresAt}`, async () => {
        service.settings.expiresAt = c.expiresAt;
        await inLanguage(page, c.lang);
        await shareAll(page);
        const shown = await doneDialog(page);
        await page.click('#prompt-cancel');
        await page.waitForSelector('#prompt-overlay.hidden', { state: 'attached' });
        assert.deepEqual({ icon: shown.icon, message: shown.message, buttons: shown.buttons, link: shown.link },
          { icon: 'modal-icon success', message: c.message, buttons: c.buttons, link: SELECTED });
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
  }
});

test('share link: a clipboard that refuses the link keeps the dialog open with the link selected', async (t) => {
  const notes = {
    en: 'The link could not be copied to the clipboard. It is selected above: copy it by hand.',
    zh: '无法将链接复制到剪贴板。链接已在上方选中，请手动复制。',
    ja: 'リンクをクリップボードにコピーできませんでした。上で選択されているので、手動でコピーしてください。',
  };
  const service = await shareService(SHARE_ID);
  const s = await session(FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
  });
  try {
    const { page } = s;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.harness.url });
    await page.evaluate(() => { window.__writeText = navigator.clipboard.writeText.bind(navigator.clipboard); });
    for (const [lang, note] of Object.entries(notes)) {
      await t.test(lang, async () => {
        await inLanguage(page, lang);
        // The clipboard refuses every write, as a desktop without one does.
        await page.evaluate(() => {
          window.__refused = 0;
          navigator.clipboard.writeText = () => {
            window.__refused += 1;
            return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
          };
        });
        await shareAll(page);
        const since = await toastCount(page);
        await page.fill('#prompt-input', 'edited by hand');
        await page.click('#prompt-confirm');
        await page.waitForFunction(() => !document.getElementById('prompt-note').classList.contains('hidden'));
        const shown = await doneDialog(page);
        assert.deepEqual({ note: shown.note, link: shown.link }, { note, link: SELECTED });
        assert.equal(await page.getAttribute('#prompt-overlay', 'class'), 'modal-overlay visible');
        assert.equal(await page.evaluate(() => window.__refused), 1);
        assert.deepEqual(await toastsSince(page, since), []);

        // Copied on a second try, the dialog closes as a copy does (the
        // clipboard is emptied first, so the link read back is this copy's).
        await page.evaluate(() => {
          navigator.clipboard.writeText = window.__writeText;
          return navigator.clipboard.writeText('');
        });
        assert.deepEqual((await toastOf(page, () => page.keyboard.press('Enter'))).kind, 'success');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LINK);
        await page.waitForSelector('#prompt-overlay.hidden', { state: 'attached' });
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
  }
});

test('share link: without any clipboard, Close after the refusal confirms the link', async () => {
  const service = await shareService(SHARE_ID);
  const s = await session(FIXTURE, {
    home: { snapshots: SNAPSHOTS },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
    beforeLoad: (page) => page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
    }),
  });
  try {
    const { page } = s;
    await shareAll(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('prompt-note').classList.contains('hidden'));
    assert.deepEqual((await doneDialog(page)).link, SELECTED);
    assert.deepEqual(await toastOf(page, () => page.click('#prompt-cancel')), { text: 'Share link created', kind: 'success' });
    await page.waitForSelector('#prompt-overlay.hidden', { state: 'attached' });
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
    const toast = await toastOf(page, () => page.click('#prompt-confirm'));
    assert.equal(toast.kind, 'error');
    assert.match(toast.text, /^Share upload failed: /);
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
    const since = await toastCount(page);
    await choose(page, '#empty-import-btn', 'choice-primary');
    await page.waitForFunction(() => !document.getElementById('import-btn').disabled);
    await noToast(page, since);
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
    assert.deepEqual(await toastOf(page, () => choose(page, '#import-btn', 'choice-primary')),
      { text: 'Import complete — 1 added, 0 updated', kind: 'success' });
    await page.waitForSelector(`.account-card[data-key="${key}"]`);
    assert.ok(existsSync(path.join(s.home, 'accounts', snapshotName(key))));

    // The green Sub2API slot opens the same file dialog; a file that is not
    // JSON gets the core's text.
    const broken = path.join(dir, 'broken.json');
    writeFileSync(broken, '{"type": ');
    await answerDialog(harness, { path: broken });
    const unreadable = await toastOf(page, () => choose(page, '#import-btn', 'choice-tertiary'));
    assert.equal(unreadable.kind, 'error');
    assert.match(unreadable.text, /^Cannot read the file: /);

    // A share link: the same account again, now updated.
    const shared = await harness.invoke('export_accounts_share', { opts: { note: null, ttlDays: 7 } });
    assert.equal(shared.ok, true);
    await choose(page, '#import-btn', 'choice-secondary');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.fill('#prompt-input', shared.shareUrl);
    assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')),
      { text: 'Import complete — 0 added, 1 updated', kind: 'success' });
    await page.waitForSelector(`.account-card[data-key="${key}"]`);

    // A link without an id: the core's text.
    await choose(page, '#import-btn', 'choice-secondary');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.fill('#prompt-input', 'https://share.example.test/share/nothing-here');
    assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')), { text: 'Invalid share link.', kind: 'error' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('import that skipped entries says how many, in each language', async (t) => {
  const texts = {
    en: 'Import complete — 1 added, 0 updated, 2 skipped',
    zh: '导入完成——新增 1 个，更新 0 个，跳过 2 个',
    ja: 'インポート完了——追加 1 件、更新 0 件、スキップ 2 件',
  };
  const s = await session(registry([]));
  const dir = tempDir('trellick-page-import-');
  try {
    const { page, harness } = s;
    for (const [lang, text] of Object.entries(texts)) {
      await t.test(lang, async () => {
        // One usable entry (new in each language); one exported without
        // credentials and one that is not an account at all are skipped.
        const file = path.join(dir, `export-${lang}.json`);
        writeFileSync(file, JSON.stringify({
          type: 'trellick-accounts', version: 1,
          registry: { accounts: [
            account({ account_key: `k-${lang}`, email: `${lang}@example.com` }),
            account({ account_key: 'k-bare', email: 'bare@example.com' }),
            'not an account',
          ] },
          auths: { [`k-${lang}`]: opaqueAuth(`acct-${lang}`) },
        }));
        await inLanguage(page, lang);
        await answerDialog(harness, { path: file });
        const button = (await page.isVisible('#empty-import-btn')) ? '#empty-import-btn' : '#import-btn';
        assert.deepEqual(await toastOf(page, () => choose(page, button, 'choice-primary')), { text, kind: 'info' });
        await page.waitForSelector(`.account-card[data-key="k-${lang}"]`);
        assert.equal(await page.$$eval('.account-card[data-key="k-bare"]', (cards) => cards.length), 0);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
