// Share links through the page against the real core and a loopback share
// service: the warning, the note, the upload, and the dialog that shows the
// link, with its expiry and what happens when the clipboard refuses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, toastCount, toastsSince, toastOf } from './support/harness.mjs';
import { FIXTURE, SNAPSHOTS, SHARE_ID, choose, inLanguage, withShareSession } from './support/transfer.mjs';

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
  await withShareSession({ timezoneId: 'Asia/Tokyo' }, async (s, service) => {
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
  });
});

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
  await withShareSession({ timezoneId: 'Asia/Tokyo' }, async (s, service) => {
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
  });
});

test('share link: a clipboard that refuses the link keeps the dialog open with the link selected', async (t) => {
  const notes = {
    en: 'The link could not be copied to the clipboard. It is selected above: copy it by hand.',
    zh: '无法将链接复制到剪贴板。链接已在上方选中，请手动复制。',
    ja: 'リンクをクリップボードにコピーできませんでした。上で選択されているので、手動でコピーしてください。',
  };
  await withShareSession({}, async (s) => {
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
  });
});

test('share link: without any clipboard, Close after the refusal confirms the link', async () => {
  await withShareSession({
    beforeLoad: (page) => page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
    }),
  }, async (s) => {
    const { page } = s;
    await shareAll(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.getElementById('prompt-note').classList.contains('hidden'));
    assert.deepEqual((await doneDialog(page)).link, SELECTED);
    assert.deepEqual(await toastOf(page, () => page.click('#prompt-cancel')), { text: 'Share link created', kind: 'success' });
    await page.waitForSelector('#prompt-overlay.hidden', { state: 'attached' });
  });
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
