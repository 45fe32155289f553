// What the page promises and where it starts the user: the share option's
// text, danger dialogs opening on Cancel, a switch to an expired account,
// stopping a running endpoint test, and the focus after a provider is saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, account, registry, opaqueAuth, invoked, waitForIdle, toastCount, toastsSince, toastOf,
} from './support/harness.mjs';
import { loopbackService, gate } from './support/services.mjs';
import { PASSING } from './support/mock_responses.mjs';
import { endpoint, form, startSession, openAdd, settled } from './support/provider_form.mjs';

const activeId = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const card = el.closest('.account-card');
  return card ? `card ${card.dataset.key}` : el.id;
});

const TWO = registry([
  account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
  account({ account_key: 'k-b', email: 'b@example.com', last_used_at: 1 }),
], 'k-a');
const TWO_SNAPSHOTS = { 'k-a.auth.json': opaqueAuth('acct-a'), 'k-b.auth.json': opaqueAuth('acct-b') };

test('the share option says the export goes up as it is, in each language', async (t) => {
  const texts = {
    en: {
      all: 'Upload the export as it is (not encrypted) and copy a temporary link. Anyone holding the link can import these accounts until it expires.',
      one: 'Upload this account\'s export as it is (not encrypted) and copy a temporary link. Anyone holding the link can import this account until it expires.',
    },
    zh: {
      all: '按原样（未加密）上传导出内容并复制临时链接。持有该链接的任何人在其过期前都能导入这些账户。',
      one: '按原样（未加密）上传此账户的导出内容并复制临时链接。持有该链接的任何人在其过期前都能导入此账户。',
    },
    ja: {
      all: 'エクスポートをそのまま（暗号化せずに）アップロードし、一時リンクをコピーします。リンクを持つ人は誰でも、期限が切れるまでこれらのアカウントをインポートできます。',
      one: 'このアカウントのエクスポートをそのまま（暗号化せずに）アップロードし、一時リンクをコピーします。リンクを持つ人は誰でも、期限が切れるまでこのアカウントをインポートできます。',
    },
  };
  const s = await session(TWO);
  try {
    const { page } = s;
    for (const [lang, want] of Object.entries(texts)) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        const seen = {};
        for (const [scope, opener] of [['all', '#export-btn'], ['one', '.account-card[data-key="k-b"] .export-one-btn']]) {
          await page.click(opener);
          await page.waitForSelector('#choice-overlay.visible');
          seen[scope] = await page.textContent('#choice-secondary-desc');
          await page.keyboard.press('Escape');
          await page.waitForSelector('#choice-overlay.hidden', { state: 'attached' });
        }
        assert.deepEqual(seen, want);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('danger dialogs open on Cancel: Enter twice does nothing, Enter on the moved-to button confirms', async (t) => {
  await t.test('remove', async () => {
    const s = await session(TWO);
    try {
      const { page } = s;
      const removes = async () => (await invoked(page)).filter((c) => c === 'remove_account').length;
      await page.focus('.account-card[data-key="k-b"] .remove-btn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.visible');
      assert.equal(await activeId(page), 'modal-cancel');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.hidden', { state: 'attached' });
      assert.equal(await removes(), 0);
      assert.equal(await activeId(page), 'card k-b');

      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.visible');
      await page.keyboard.press('Tab');
      assert.equal(await activeId(page), 'modal-confirm');
      assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')), { text: 'Removed b@example.com', kind: 'success' });
      assert.equal(await removes(), 1);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  await t.test('share warning', async () => {
    const s = await session(TWO);
    try {
      const { page } = s;
      await page.click('#export-btn');
      await page.waitForSelector('#choice-overlay.visible');
      await page.click('#choice-secondary');
      await page.waitForSelector('#modal-overlay.visible');
      assert.equal(await activeId(page), 'modal-cancel');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.hidden', { state: 'attached' });
      // The flow ended: no note was asked for and nothing was uploaded.
      assert.equal(await page.$eval('#prompt-overlay', (el) => el.classList.contains('visible')), false);
      assert.ok(!(await invoked(page)).includes('export_accounts_share'));
    } finally {
      await s.close();
    }
  });

  await t.test('Add Anyway after a failed probe', async () => {
    const s = await startSession();
    try {
      const { page, harness } = s;
      endpoint.answer({ status: 401, json: { error: 'bad key' } });
      await openAdd(page, { url: endpoint.url + '/v1', key: 'sk-rejected' });
      await page.focus('#api-key');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.visible');
      assert.equal(await page.textContent('#modal-confirm'), 'Add Anyway');
      assert.equal(await activeId(page), 'modal-cancel');
      await page.keyboard.press('Enter');
      await settled(page);
      assert.equal((await form(page)).hidden, false);
      assert.ok(!(await invoked(page)).includes('login_api'));
      assert.equal((await harness.invoke('get_registry')).data.accounts.length, 2);

      await page.focus('#api-key');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#modal-overlay.visible');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await activeId(page), 'modal-confirm');
      assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')),
        { text: 'API provider account added and activated', kind: 'success' });
      await settled(page);
      assert.equal((await harness.invoke('get_registry')).data.accounts.length, 3);
      assert.deepEqual(s.errors, []);
    } finally {
      endpoint.answer(PASSING);
      await s.close();
    }
  });
});

test('switching to an expired account warns that it must sign in again, in each language', async (t) => {
  const expiredText = 'Session expired — sign in again with Add Account. (refresh token rejected)';
  const texts = {
    en: ['Switched to b@example.com, but its sign-in has expired — sign in again with Add Account.', 'Switched to a@example.com'],
    zh: ['已切换到 b@example.com，但其登录已过期——请通过「添加账户」重新登录。', '已切换到 a@example.com'],
    ja: ['b@example.com に切り替えましたが、サインインの期限が切れています——「アカウントを追加」で再度サインインしてください。',
      'a@example.com に切り替えました'],
  };
  const s = await session(TWO, {
    home: { snapshots: TWO_SNAPSHOTS },
    checkAccounts: { ok: true, statuses: { 'k-a': { ok: true, expired: false, error: null }, 'k-b': { ok: false, expired: true, error: expiredText } } },
  });
  try {
    const { page, harness } = s;
    await page.waitForSelector('.account-card.expired[data-key="k-b"]');
    for (const [lang, [warned, plain]] of Object.entries(texts)) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        assert.deepEqual(await toastOf(page, () => page.click('.account-card[data-key="k-b"] .switch-btn')), { text: warned, kind: 'warning' });
        await settled(page);
        assert.equal((await harness.invoke('get_registry')).data.active_account_key, 'k-b');
        assert.deepEqual(await toastOf(page, () => page.click('.account-card[data-key="k-a"] .switch-btn')), { text: plain, kind: 'success' });
        await settled(page);
        assert.equal((await harness.invoke('get_registry')).data.active_account_key, 'k-a');
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// An endpoint that holds every answer until its test lets the gate go.
async function heldEndpoint() {
  const held = { gate: gate() };
  const service = await loopbackService(async () => {
    await held.gate.pass();
    return { status: PASSING.status, body: PASSING.json };
  });
  return { ...service, held };
}

test('a running endpoint test stops on Cancel or Escape; its late answer changes nothing', async (t) => {
  const slow = await heldEndpoint();
  const texts = {
    en: 'Endpoint test stopped. Nothing was saved.',
    zh: '端点测试已停止，未保存任何内容。',
    ja: 'エンドポイントのテストを中止しました。何も保存されていません。',
  };
  const cases = [
    { name: 'Test, then Cancel', lang: 'en', start: (page) => page.click('#api-form-test'), stop: (page) => page.click('#api-form-cancel') },
    { name: 'Test, then Escape', lang: 'zh', start: (page) => page.click('#api-form-test'), stop: (page) => page.keyboard.press('Escape') },
    {
      name: 'Save by Enter, then Escape', lang: 'ja', stop: (page) => page.keyboard.press('Escape'),
      start: async (page) => { await page.focus('#api-key'); await page.keyboard.press('Enter'); },
    },
    { name: 'Save, then Cancel', lang: 'en', start: (page) => page.click('#api-form-save'), stop: (page) => page.click('#api-form-cancel') },
    {
      name: 'edit, Save, then Escape', lang: 'en', edit: true, stop: (page) => page.keyboard.press('Escape'),
      start: async (page) => { await page.focus('#api-model'); await page.keyboard.press('Enter'); },
    },
  ];
  const stored = {
    fixture: registry([account({
      account_key: 'prov-s', email: '127.0.0.1', auth_mode: 'provider', alias: 'slow', last_used_at: 1,
      provider: { id: 'slow', base_url: slow.url + '/v1', model: 'm-old', model_reasoning_effort: null },
    })], null),
    home: { snapshots: { 'prov-s.auth.json': { OPENAI_API_KEY: 'sk-stored' } } },
  };
  const s = await startSession(stored);
  try {
    const { page, harness } = s;
    const registryBefore = await harness.invoke('get_registry');
    for (const c of cases) {
      await t.test(c.name, async () => {
        slow.held.gate = gate();
        await page.selectOption('#lang-select', c.lang);
        if (c.edit) {
          if (!(await form(page)).hidden) await page.click('#api-form-cancel');
          await page.click('.account-card[data-key="prov-s"] .edit-api-btn');
          await page.fill('#api-model', 'm-new');
        } else {
          await openAdd(page, { url: slow.url + '/v1', key: 'sk-slow' });
        }
        const typed = await form(page);
        const since = await toastCount(page);
        const requests = slow.requests.length;
        await c.start(page);
        await slow.held.gate.reached;
        assert.equal(slow.requests.length, requests + 1);
        assert.equal(await page.$eval('#api-form-cancel', (el) => el.disabled), false);

        await c.stop(page);
        await page.waitForFunction(() => !window.trellickPage.state.busy &&
          document.getElementById('api-test-status').classList.contains('stopped'));
        const usable = await page.evaluate(() => ['api-form-test', 'api-form-save', 'api-form-cancel', 'add-api-btn']
          .map((id) => document.getElementById(id).disabled));
        assert.deepEqual(usable, [false, false, false, false]);
        const stopped = { hidden: false, endpoint: typed.endpoint, status: ['stopped', texts[c.lang]] };
        assert.deepEqual(await form(page), stopped);

        // The answer comes after all: the page has handled it, and nothing moved.
        slow.held.gate.open();
        await waitForIdle(page);
        assert.deepEqual(await form(page), stopped);
        assert.deepEqual(await toastsSince(page, since), []);
        const calls = await invoked(page);
        assert.ok(!calls.includes('login_api') && !calls.includes('update_provider_account'), calls.join());
        assert.deepEqual(await harness.invoke('get_registry'), registryBefore);
      });
    }
    // Stopped, the form still works: a second Cancel closes it.
    await page.click('#api-form-cancel');
    assert.equal((await form(page)).hidden, true);
    assert.equal(await activeId(page), 'add-api-btn');
    assert.deepEqual(s.errors, []);
  } finally {
    slow.held.gate.open();
    await s.close();
    await slow.close();
  }
});

test('after a provider is saved by keyboard the focus is on its card, or on Add API', async (t) => {
  const s = await startSession();
  try {
    const { page, harness } = s;
    endpoint.answer(PASSING);
    await t.test('added', async () => {
      await openAdd(page, { url: endpoint.url + '/v2', key: 'sk-new' });
      await page.focus('#api-key');
      await page.keyboard.press('Enter');
      await settled(page);
      assert.equal((await form(page)).hidden, true);
      const active = (await harness.invoke('get_registry')).data.active_account_key;
      assert.match(active, /^provider::/);
      assert.equal(await activeId(page), `card ${active}`);
    });
    await t.test('edited', async () => {
      await page.click('.account-card[data-key="prov-a"] .edit-api-btn');
      await page.fill('#api-model', 'm-edited');
      await page.keyboard.press('Enter');
      await settled(page);
      assert.equal((await form(page)).hidden, true);
      assert.equal(await activeId(page), 'card prov-a');
    });
    await t.test('saved without a card to go to', async () => {
      // An answer without a registry: the page has no card to name.
      await page.route('**/invoke/login_api', (route) => route.fulfill({
        status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true }),
      }));
      await openAdd(page, { url: endpoint.url + '/v3', key: 'sk-other' });
      await page.focus('#api-key');
      await page.keyboard.press('Enter');
      await settled(page);
      assert.equal((await form(page)).hidden, true);
      assert.equal(await activeId(page), 'add-api-btn');
    });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
