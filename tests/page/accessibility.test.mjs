// What assistive technology finds: axe-core's verdict on the page and on
// each dialog, card buttons that say which account they act on, and a
// labelled language select, in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { session, account, registry, usage, usageWindow, waitForIdle } from './support/harness.mjs';

const require = createRequire(import.meta.url);
// Put into the page before its scripts run: an init script is outside the
// page's content security policy, which refuses inline scripts.
const AXE = require.resolve('axe-core/axe.min.js');

const NOW = 1_800_000_000;
const H = 3600;
const PROVIDER = 'provider::gw.example.com::f00';

const FIXTURE = registry([
  account({
    account_key: 'k-a', email: 'alice@example.com', plan: 'pro', last_used_at: NOW,
    last_usage: usage(usageWindow(37.5, NOW + 2 * H + 14 * 60), usageWindow(92, NOW + 3 * 24 * H), 'pro'),
    last_usage_at: NOW - 60,
  }),
  account({ account_key: 'k-b', email: 'bob@example.com', plan: 'plus', last_used_at: NOW - 1 }),
  account({
    account_key: PROVIDER, email: 'gw.example.com', auth_mode: 'provider', alias: 'gw', last_used_at: NOW - 2,
    provider: { id: 'gw', base_url: 'https://gw.example.com/v1', model: 'gpt-5.6-sol', model_reasoning_effort: null },
  }),
], 'k-a');

// One expired account, so that its badge and note are looked at too.
const CHECK = { ok: true, statuses: { 'k-b': { expired: true, error: 'Session expired' } } };

const LANGS = ['en', 'zh', 'ja'];

const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));

// The serious and critical violations axe-core finds in the page as it is
// now, with the elements they concern.
async function axeFaults(page) {
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
    }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// Each view or dialog as a user reaches it, and how it is left again.
const VIEWS = [
  { name: 'the list', open: async () => {}, close: async () => {} },
  {
    name: 'the grid',
    open: (page) => page.click('#view-grid-btn'),
    close: (page) => page.click('#view-list-btn'),
  },
  {
    name: 'the provider form',
    open: (page) => page.click('#add-api-btn'),
    close: (page) => page.click('#api-form-cancel'),
  },
  {
    name: 'the provider form, editing',
    open: (page) => page.click(`.account-card[data-key="${PROVIDER}"] .edit-api-btn`),
    close: (page) => page.click('#api-form-cancel'),
  },
  {
    name: 'an error toast',
    open: (page) => page.evaluate(() => window.trellickPage.showToast('The share service refused the upload.', 'error')),
    close: (page) => page.click('#toast .toast-close'),
  },
  { name: 'the remove confirmation', overlay: 'modal-overlay', open: (page) => page.click('.account-card[data-key="k-b"] .remove-btn') },
  { name: 'the import choice', overlay: 'choice-overlay', open: (page) => page.click('#import-btn') },
  { name: 'the export choice', overlay: 'choice-overlay', open: (page) => page.click('#export-btn') },
  {
    name: 'the share-link prompt', overlay: 'prompt-overlay',
    open: async (page) => {
      await page.click('#import-btn');
      await page.waitForSelector('#choice-overlay.visible');
      await page.click('#choice-secondary');
    },
  },
  {
    name: 'the share warning', overlay: 'modal-overlay',
    open: async (page) => {
      await page.click('#export-btn');
      await page.waitForSelector('#choice-overlay.visible');
      await page.click('#choice-secondary');
    },
  },
];

test('axe-core finds no serious or critical violation on the page or in any dialog, in every language', async (t) => {
  const s = await session(FIXTURE, {
    now: NOW * 1000, checkAccounts: CHECK, beforeLoad: (page) => page.addInitScript({ path: AXE }),
  });
  try {
    const { page } = s;
    for (const lang of LANGS) {
      await page.selectOption('#lang-select', lang);
      for (const view of VIEWS) {
        await t.test(`${view.name} in ${lang}`, async () => {
          await view.open(page);
          if (view.overlay) await page.waitForSelector(`#${view.overlay}.visible`);
          // Measured in place: a dialog's panel still rising is drawn faded.
          await settled(page);
          const faults = await axeFaults(page);
          if (view.overlay) {
            await page.keyboard.press('Escape');
            await page.waitForSelector(`#${view.overlay}.hidden`, { state: 'attached' });
          } else {
            await view.close(page);
          }
          await waitForIdle(page);
          assert.deepEqual(faults, []);
        });
      }
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('axe-core finds no serious or critical violation in the empty state', async () => {
  const s = await session(registry([]), { now: NOW * 1000, beforeLoad: (page) => page.addInitScript({ path: AXE }) });
  try {
    await s.page.waitForSelector('#empty-state:not(.hidden)');
    assert.deepEqual(await axeFaults(s.page), []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// Every button of a card that acts on the account, by the name a screen
// reader gives it.
const CARD_NAMES = {
  en: {
    chatgpt: ['Refresh usage for bob@example.com', 'Export bob@example.com', 'Switch to bob@example.com', 'Remove bob@example.com'],
    provider: ['Test gw.example.com', 'Edit gw.example.com', 'Export gw.example.com', 'Switch to gw.example.com',
      'Remove gw.example.com'],
    select: 'Language',
  },
  zh: {
    chatgpt: ['刷新 bob@example.com 的用量', '导出 bob@example.com', '切换到 bob@example.com', '移除 bob@example.com'],
    provider: ['测试 gw.example.com', '编辑 gw.example.com', '导出 gw.example.com', '切换到 gw.example.com', '移除 gw.example.com'],
    select: '语言',
  },
  ja: {
    chatgpt: ['bob@example.com の使用量を更新', 'bob@example.com をエクスポート', 'bob@example.com に切替', 'bob@example.com を削除'],
    provider: ['gw.example.com をテスト', 'gw.example.com を編集', 'gw.example.com をエクスポート', 'gw.example.com に切替',
      'gw.example.com を削除'],
    select: '言語',
  },
};

test('card buttons name their account and the language select its purpose, in every language', async (t) => {
  const s = await session(FIXTURE, { now: NOW * 1000 });
  try {
    const { page } = s;
    // The names as the accessibility tree gives them, in the cards' order.
    const namesOf = async (key) => {
      const buttons = page.locator(`.account-card[data-key="${key}"] .card-actions button`);
      const names = [];
      for (let i = 0; i < await buttons.count(); i++) {
        const snapshot = await buttons.nth(i).ariaSnapshot();
        names.push(snapshot.match(/^- button "(.*)"/)[1]);
      }
      return names;
    };
    for (const lang of LANGS) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        const names = CARD_NAMES[lang];
        assert.deepEqual(await namesOf('k-b'), names.chatgpt);
        assert.deepEqual(await namesOf(PROVIDER), names.provider);
        // The label is a label element of the select, not only its tooltip.
        const label = await page.$eval('#lang-select', (el) => [...el.labels].map((l) => l.textContent));
        assert.deepEqual(label, [names.select]);
        assert.equal(await page.getByLabel(names.select, { exact: true }).evaluate((el) => el.id), 'lang-select');
        assert.equal(await page.getByRole('combobox', { name: names.select, exact: true }).count(), 1);
        // A name starts with the label the button shows, so that the
        // words a user sees are the words that speech input answers to.
        const shown = await page.$eval(`.account-card[data-key="${PROVIDER}"]`, (card) =>
          ['.test-api-btn', '.switch-btn'].map((c) => card.querySelector(c).textContent.trim()));
        for (const [i, text] of shown.entries()) {
          const name = [names.provider[0], names.provider[3]][i];
          assert.ok(name.includes(text), `"${name}" holds "${text}"`);
        }
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
