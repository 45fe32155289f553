// Export to a file and import from a file, a Sub2API file and a share link
// through the page against the real core: native dialogs are answered
// through the harness (POST /dialogs), the share service is a loopback
// server started here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync, writeFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  session, account, registry, identityAuth, snapshotName, tempDir, waitForIdle, toastCount, toastsSince, toastOf,
} from './support/harness.mjs';
import { shareService } from './support/services.mjs';
import { FIXTURE, SNAPSHOTS, SHARE_ID, answerDialog, dialogRequests, choose, inLanguage } from './support/transfer.mjs';

function utcDate() {
  return new Date().toISOString().slice(0, 10).replaceAll('-', '');
}

// Nothing was toasted since the mark: a flow toasts as it handles its
// answer, so once every answer has been handled a quiet flow has shown
// nothing.
async function noToast(page, since) {
  await waitForIdle(page);
  assert.deepEqual(await toastsSince(page, since), []);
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

test('import that skipped many entries names the first five and counts the rest', async () => {
  const s = await session(registry([]));
  const dir = tempDir('trellick-page-import-many-');
  try {
    const { page, harness } = s;
    const key = 'user-many::acct-many';
    const bare = [1, 2, 3, 4, 5, 6, 7].map((n) => account({ account_key: `k-${n}`, email: '', alias: n === 2 ? 'Second' : '' }));
    const file = path.join(dir, 'export-many.json');
    writeFileSync(file, JSON.stringify({
      type: 'trellick-accounts', version: 1,
      registry: { accounts: [account({ account_key: key, email: 'many@example.com' }), ...bare] },
      auths: { [key]: identityAuth('user-many', 'acct-many') },
    }));
    await answerDialog(harness, { path: file });
    const button = (await page.isVisible('#empty-import-btn')) ? '#empty-import-btn' : '#import-btn';
    assert.deepEqual(await toastOf(page, () => choose(page, button, 'choice-primary')), {
      text: 'Import complete — 1 added, 0 updated, 7 skipped: entry 2 (no stored credentials); '
        + 'Second (no stored credentials); entry 4 (no stored credentials); '
        + 'entry 5 (no stored credentials); entry 6 (no stored credentials); 2 more',
      kind: 'info',
    });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('import that skipped entries says how many, which and why, in each language', async (t) => {
  const texts = {
    en: 'Import complete — 1 added, 0 updated, 2 skipped: bare@example.com (no stored credentials); '
      + 'entry 3 (not a readable account)',
    zh: '导入完成——新增 1 个，更新 0 个，跳过 2 个：bare@example.com（没有保存的凭据）；第 3 项（不是可读取的账户）',
    ja: 'インポート完了——追加 1 件、更新 0 件、スキップ 2 件：bare@example.com（保存された認証情報がありません）、'
      + '3 番目の項目（読み取れるアカウントではありません）',
  };
  const s = await session(registry([]));
  const dir = tempDir('trellick-page-import-');
  try {
    const { page, harness } = s;
    for (const [lang, text] of Object.entries(texts)) {
      await t.test(lang, async () => {
        // One usable entry (new in each language, its tokens naming its
        // key); one exported without credentials and one that is not an
        // account at all are skipped.
        const key = `user-${lang}::acct-${lang}`;
        const file = path.join(dir, `export-${lang}.json`);
        writeFileSync(file, JSON.stringify({
          type: 'trellick-accounts', version: 1,
          registry: { accounts: [
            account({ account_key: key, email: `${lang}@example.com` }),
            account({ account_key: 'k-bare', email: 'bare@example.com' }),
            'not an account',
          ] },
          auths: { [key]: identityAuth(`user-${lang}`, `acct-${lang}`) },
        }));
        await inLanguage(page, lang);
        await answerDialog(harness, { path: file });
        const button = (await page.isVisible('#empty-import-btn')) ? '#empty-import-btn' : '#import-btn';
        assert.deepEqual(await toastOf(page, () => choose(page, button, 'choice-primary')), { text, kind: 'info' });
        await page.waitForSelector(`.account-card[data-key="${key}"]`);
        assert.equal(await page.$$eval('.account-card[data-key="k-bare"]', (cards) => cards.length), 0);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
