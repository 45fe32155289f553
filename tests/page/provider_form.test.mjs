// The provider form against the real core and a loopback Responses
// endpoint: what it says when Add API stored an account already listed, its
// edit form when the account goes away, its placeholder, and the form at the
// smallest window size in each language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sessionsAhead, account, registry, writeRegistry, toastCount, waitForToast } from './support/harness.mjs';
import { PASSING } from './support/mock_responses.mjs';
import { endpoint, providerAccount, WITH_PROVIDER, form, startSession, openAdd, toastPair, settled } from './support/provider_form.mjs';

test('Add API for an endpoint and key already listed says updated, not added, in each language', async (t) => {
  const texts = {
    en: ['API provider account added and activated', 'API provider account updated and activated'],
    zh: ['API 提供方账户已添加并启用', 'API 提供方账户已更新并启用'],
    ja: ['API プロバイダーのアカウントを追加して有効にしました', 'API プロバイダーのアカウントを更新して有効にしました'],
  };
  endpoint.answer(PASSING);
  const s = await startSession();
  try {
    const { page, harness } = s;
    for (const [n, [lang, [added, updated]]] of Object.entries(texts).entries()) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        // A key of its own per language: new the first time, listed the second.
        const add = async () => {
          await openAdd(page, { url: endpoint.url + '/again', key: `sk-same-${lang}` });
          const shown = await toastPair(page, () => page.click('#api-form-save'));
          await settled(page);
          return shown;
        };
        assert.deepEqual(await add(), ['success', added]);
        assert.deepEqual(await add(), ['success', updated]);
        assert.equal((await harness.invoke('get_registry')).data.accounts.length, 3 + n);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('an edit form whose account goes away closes with a toast, in each language', async (t) => {
  const texts = {
    en: '127.0.0.1 was removed, so its edit form was closed',
    zh: '127.0.0.1 已被移除，其编辑表单已关闭',
    ja: '127.0.0.1 が削除されたため、編集フォームを閉じました',
  };
  const s = await startSession();
  try {
    const { page, home } = s;
    await page.waitForFunction(() => window.__eventsOpen === true);
    const others = WITH_PROVIDER.fixture.accounts.filter((a) => a.account_key !== 'prov-a');
    for (const [n, [lang, text]] of Object.entries(texts).entries()) {
      await t.test(lang, async () => {
        // The provider account (back) on disk, and one more account.
        writeRegistry(home, registry([...WITH_PROVIDER.fixture.accounts,
          account({ account_key: `k-new-${n}`, email: 'new@example.com' })], 'k-a'));
        await page.waitForSelector(`.account-card[data-key="k-new-${n}"]`);
        await page.selectOption('#lang-select', lang);
        await page.click('.account-card[data-key="prov-a"] .edit-api-btn');
        await page.fill('#api-model', 'm-typed');
        const since = await toastCount(page);

        // A change that keeps the account keeps the form as it is.
        writeRegistry(home, registry([...WITH_PROVIDER.fixture.accounts], 'k-a'));
        await page.waitForSelector(`.account-card[data-key="k-new-${n}"]`, { state: 'detached' });
        assert.equal((await form(page)).hidden, false);
        assert.equal(await page.inputValue('#api-model'), 'm-typed');

        // The account is removed on disk: the form closes and says why.
        writeRegistry(home, registry(others, 'k-a'));
        assert.deepEqual(await waitForToast(page, { since }), { text, kind: 'warning' });
        assert.equal((await form(page)).hidden, true);
        assert.equal(await page.evaluate(() => window.trellickPage.state.editingProviderKey), null);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'add-api-btn');
        assert.equal(await page.$$eval('.account-card[data-key="prov-a"]', (cards) => cards.length), 0);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('the endpoint placeholder is the example of the core\'s invalid-URL text', async () => {
  const s = await startSession();
  try {
    const { page, harness } = s;
    const example = await page.getAttribute('#api-base-url', 'placeholder');
    const answer = await harness.invoke('test_api_endpoint', {});
    assert.equal(answer.error, `Enter a full endpoint URL such as ${example}`);
  } finally {
    await s.close();
  }
});

test('at 620×480 Save stays reachable by keyboard and the header stays in view, in each language', async (t) => {
  const many = [];
  for (let i = 0; i < 6; i += 1) many.push(account({ account_key: `k-${i}`, email: `user${i}@example.com`, last_used_at: i }));
  many.push(providerAccount());
  const langs = ['en', 'zh', 'ja'];
  const opening = sessionsAhead(langs.map((lang) => [registry(many, 'k-0'), {
    home: WITH_PROVIDER.home, viewport: { width: 620, height: 480 }, storage: { 'trellick-language': lang },
  }]));
  for (const [i, lang] of langs.entries()) {
    await t.test(lang, async () => {
      const s = await opening[i];
      try {
        const { page } = s;
        await openAdd(page);
        await page.click('#api-form-test');  // a status line makes the form taller
        assert.equal((await form(page)).status[0], 'error');
        await page.focus('#api-model');
        let reached = false;
        for (let step = 0; step < 6 && !reached; step += 1) {
          await page.keyboard.press('Tab');
          reached = await page.evaluate(() => document.activeElement.id === 'api-form-save');
        }
        assert.ok(reached, 'Tab reaches Save');
        const layout = await page.evaluate(() => {
          const save = document.getElementById('api-form-save').getBoundingClientRect();
          const header = document.querySelector('.titlebar').getBoundingClientRect();
          return { saveTop: save.top, saveBottom: save.bottom, headerTop: header.top, headerBottom: header.bottom,
            docScroll: document.scrollingElement.scrollTop, height: window.innerHeight };
        });
        assert.equal(layout.headerTop, 0, 'the header is not scrolled away');
        assert.equal(layout.docScroll, 0, 'the document itself does not scroll');
        assert.ok(layout.saveTop >= layout.headerBottom && layout.saveBottom <= layout.height, JSON.stringify(layout));

        // The wheel over the account area scrolls it, the form with it.
        const scrollOf = () => page.evaluate(() => {
          let el = document.getElementById('api-form').parentElement;
          while (el && el.scrollHeight <= el.clientHeight) el = el.parentElement;
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return { tag: el.tagName, top: el.scrollTop, max: el.scrollHeight - el.clientHeight,
            x: (r.left + r.right) / 2, y: (Math.max(r.top, 0) + Math.min(r.bottom, window.innerHeight)) / 2 };
        });
        const area = await scrollOf();
        assert.ok(area && area.tag !== 'HTML' && area.max > 0, JSON.stringify(area));
        await page.mouse.move(area.x, area.y);
        await page.mouse.wheel(0, area.top > 0 ? -400 : 400);
        await page.waitForFunction((top) => {
          let el = document.getElementById('api-form').parentElement;
          while (el && el.scrollHeight <= el.clientHeight) el = el.parentElement;
          return el && el.scrollTop !== top;
        }, area.top);
        assert.equal(await page.evaluate(() => document.querySelector('.titlebar').getBoundingClientRect().top), 0);
        // Save pressed from the keyboard validates.
        assert.deepEqual(await toastPair(page, () => page.keyboard.press('Enter')),
          ['error', await page.evaluate(() => window.t('api.enterFirst'))]);
      } finally {
        await s.close();
      }
    });
  }
});
