// Start sequence, summary line, empty state and the order of the cards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, sessionsAhead, account, registry, readCards, writeRegistry, opaqueAuth, toastsSince, toastCount, waitForToast,
} from './support/harness.mjs';

const T0 = 1_800_000_000;

test('start: summary, empty state and list for 0, 1 and several accounts', async (t) => {
  const cases = [
    {
      name: 'no accounts',
      fixture: registry([]),
      summary: 'no accounts',
      empty: true,
      cards: 0,
    },
    {
      name: 'no registry file at all',
      fixture: null,
      summary: 'no accounts',
      empty: true,
      cards: 0,
    },
    {
      name: 'one active account',
      fixture: registry([account({ account_key: 'u1::a1', email: 'one@example.com', plan: 'plus' })], 'u1::a1'),
      summary: '1 account · active: one@example.com',
      empty: false,
      cards: 1,
    },
    {
      name: 'three accounts, none active',
      fixture: registry([
        account({ account_key: 'u1::a1', email: 'a@example.com' }),
        account({ account_key: 'u2::a2', email: 'b@example.com' }),
        account({ account_key: 'u3::a3', email: 'c@example.com' }),
      ]),
      summary: '3 accounts · active: none',
      empty: false,
      cards: 3,
    },
    {
      name: 'active key naming no account',
      fixture: registry([
        account({ account_key: 'u1::a1', email: 'a@example.com' }),
        account({ account_key: 'u2::a2', email: 'b@example.com' }),
      ], 'u9::gone'),
      summary: '2 accounts · active: none',
      empty: false,
      cards: 2,
    },
  ];
  const opening = sessionsAhead(cases.map((c) => [c.fixture, {}]));
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const s = await opening[i];
      try {
        const { page } = s;
        assert.equal(await page.textContent('#summary'), c.summary);
        assert.equal(await page.isVisible('#empty-state'), c.empty);
        assert.equal(await page.isVisible('#account-list'), !c.empty);
        assert.equal((await readCards(page)).length, c.cards);
        // The version pill shows the core's version.
        await page.waitForSelector('#app-version:not(.hidden)');
        assert.equal(await page.textContent('#app-version'), 'v0.2.5');
        assert.equal(await page.getAttribute('body', 'class'), 'platform-linux');
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }
});

test('start: expired accounts from the silent check count in the summary without a toast', async () => {
  const fixture = registry([
    account({ account_key: 'u1::a1', email: 'a@example.com', last_used_at: T0 }),
    account({ account_key: 'u2::a2', email: 'b@example.com', last_used_at: T0 - 10 }),
  ]);
  const s = await session(fixture, {
    checkAccounts: {
      ok: true,
      statuses: {
        'u1::a1': { ok: true, expired: false, error: null },
        'u2::a2': { ok: false, expired: true, error: 'Session expired — sign in again with Add Account. (refresh rejected)' },
      },
    },
  });
  try {
    const { page } = s;
    await page.waitForSelector('.account-card.expired');
    assert.equal(await page.textContent('#summary'), '2 accounts · 1 expired · active: none');
    const cards = await readCards(page);
    assert.equal(cards[1].key, 'u2::a2');
    assert.ok(cards[1].badges.some((b) => b.cls === 'badge badge-expired' && b.text === '✕ Expired'));
    assert.equal(await page.textContent('.account-card.expired .expired-note'),
      'Session expired — sign in again with Add Account. (refresh rejected)');
    assert.equal(await page.getAttribute('.account-card.expired .badge-expired', 'title'),
      'Session expired — sign in again with Add Account. (refresh rejected)');
    // The session waited for the silent check to be answered and handled.
    assert.deepEqual(await toastsSince(page, 0), []);
  } finally {
    await s.close();
  }
});

test('start: a failing silent check shows nothing', async () => {
  const fixture = registry([account({ account_key: 'u1::a1', email: 'a@example.com' })]);
  const s = await session(fixture, { checkAccounts: { ok: false, error: 'Registry is unreadable.' } });
  try {
    const { page } = s;
    // The session waited for the start sequence, the silent check included,
    // to be answered and handled.
    assert.equal(await page.textContent('#summary'), '1 account · active: none');
    assert.deepEqual(await toastsSince(page, 0), []);
  } finally {
    await s.close();
  }
});

test('start: an unreadable registry empties the summary, shows the empty state and toasts the error', async () => {
  const s = await session(registry([], null, { schema_version: 9 }), { waitForStart: false });
  try {
    const { page } = s;
    const toast = await waitForToast(page);
    assert.equal(toast.kind, 'error');
    assert.match(toast.text, /schema version 9/);
    assert.equal(await page.textContent('#summary'), '');
    assert.equal(await page.isVisible('#empty-state'), true);
  } finally {
    await s.close();
  }
});

test('sort: active first, then last use descending, ties and absent values in registry order', async () => {
  const fixture = registry([
    account({ account_key: 'k-none-1', email: 'none1@example.com' }),
    account({ account_key: 'k-old', email: 'old@example.com', last_used_at: T0 - 500 }),
    account({ account_key: 'k-active', email: 'active@example.com', last_used_at: T0 - 9000 }),
    account({ account_key: 'k-new', email: 'new@example.com', last_used_at: T0 }),
    account({ account_key: 'k-tie-a', email: 'tie-a@example.com', last_used_at: T0 - 100 }),
    account({ account_key: 'k-none-2', email: 'none2@example.com' }),
    account({ account_key: 'k-tie-b', email: 'tie-b@example.com', last_used_at: T0 - 100 }),
  ], 'k-active');
  const s = await session(fixture);
  try {
    const keys = (await readCards(s.page)).map((c) => c.key);
    assert.deepEqual(keys, ['k-active', 'k-new', 'k-tie-a', 'k-tie-b', 'k-old', 'k-none-1', 'k-none-2']);
    const cards = await readCards(s.page);
    // Only the active card lacks Switch and carries the active badge.
    assert.ok(cards[0].classes.includes('active'));
    assert.ok(!cards[0].buttons.includes('switch-btn'));
    assert.ok(cards[0].badges.some((b) => b.cls === 'badge badge-active' && b.text === '● Active'));
    assert.ok(cards.slice(1).every((c) => c.buttons.includes('switch-btn') && !c.classes.includes('active')));
  } finally {
    await s.close();
  }
});

test('sort: a long list shows the top of the whole sorted list first, and ends with every card in order', async () => {
  // Ties and absent times spread through the registry, and the active
  // account far down it.
  const count = 400;
  const usedAt = (i) => (i % 5 === 0 ? undefined : T0 - (i % 37) * 60);
  const fixture = registry(Array.from({ length: count }, (_, i) => account({
    account_key: `k-${i}`, email: `u${i}@example.com`, last_used_at: usedAt(i),
  })), 'k-333');
  const used = (i) => (typeof usedAt(i) === 'number' ? usedAt(i) : 0);
  const order = Array.from({ length: count }, (_, i) => i)
    .sort((a, b) => (b === 333) - (a === 333) || used(b) - used(a) || a - b)
    .map((i) => `k-${i}`);
  // The cards of the first drawing, as the page's own mutation record has them.
  const beforeLoad = (page) => page.addInitScript(() => {
    new MutationObserver((records, observer) => {
      const cards = document.querySelectorAll('#account-list .account-card');
      if (cards.length === 0) return;
      window.__firstCards = [...cards].map((card) => card.getAttribute('data-key'));
      observer.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  const s = await session(fixture, { beforeLoad });
  try {
    await s.page.waitForFunction((n) => {
      const list = document.getElementById('account-list');
      return !list.hasAttribute('aria-busy') && list.getElementsByClassName('account-card').length === n;
    }, count);
    const first = await s.page.evaluate(() => window.__firstCards);
    assert.ok(first.length > 0 && first.length < count, `${first.length} cards first`);
    assert.deepEqual(first, order.slice(0, first.length));
    assert.deepEqual((await readCards(s.page)).map((c) => c.key), order);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('cards: buttons, plan badges and provider lines by kind of account', async () => {
  const fixture = registry([
    account({
      account_key: 'k-pro', email: 'pro@example.com', plan: 'plus', last_used_at: T0,
      last_usage: { primary: null, secondary: null, credits: null, plan_type: 'Pro' },
    }),
    account({ account_key: 'k-team', email: 'team@example.com', plan: 'team', last_used_at: T0 - 1 }),
    account({ account_key: 'k-none', email: 'noplan@example.com', last_used_at: T0 - 2 }),
    account({
      account_key: 'provider::api.example.com::abc', email: 'api.example.com', auth_mode: 'provider',
      alias: 'my gateway', last_used_at: T0 - 3,
      provider: { id: 'byteplus-ark', base_url: 'https://ark.example.com/api/v3', model: 'seed-2-0-lite-260228', model_reasoning_effort: null },
    }),
    account({
      account_key: 'provider::gw::def', email: 'gw', auth_mode: 'provider', last_used_at: T0 - 4,
      provider: { id: 'apiz', base_url: 'https://gw.example.com/v1', model: 'claude-sonnet-9', model_reasoning_effort: null },
    }),
  ], 'k-pro');
  const s = await session(fixture);
  try {
    const { page } = s;
    const cards = await readCards(page);
    assert.deepEqual(cards.map((c) => c.buttons), [
      ['refresh-one-btn', 'export-one-btn', 'remove-btn'],
      ['refresh-one-btn', 'export-one-btn', 'switch-btn', 'remove-btn'],
      ['refresh-one-btn', 'export-one-btn', 'switch-btn', 'remove-btn'],
      ['test-api-btn', 'edit-api-btn', 'export-one-btn', 'switch-btn', 'remove-btn'],
      ['test-api-btn', 'edit-api-btn', 'export-one-btn', 'switch-btn', 'remove-btn'],
    ]);
    assert.deepEqual(cards.map((c) => c.badges[0]), [
      { cls: 'badge badge-pro', text: 'pro' },
      { cls: 'badge badge-team', text: 'team' },
      { cls: 'badge badge-unknown', text: 'unknown' },
      { cls: 'badge badge-api', text: 'api' },
      { cls: 'badge badge-api', text: 'api' },
    ]);
    assert.equal(cards[3].alias, 'my gateway');
    const providers = await page.$$eval('.account-card', (els) => els.slice(3).map((el) => ({
      name: el.querySelector('.provider-name')?.textContent,
      model: el.querySelector('.provider-model')?.textContent,
      endpoint: el.querySelector('.provider-endpoint')?.textContent,
      note: el.querySelector('.provider-note')?.textContent,
    })));
    assert.deepEqual(providers, [
      { name: 'BytePlus Ark', model: 'BytePlus Seed 2.0 Lite', endpoint: 'https://ark.example.com/api/v3',
        note: 'Usage tracking is not available for API provider accounts.' },
      { name: 'Claude via Responses', model: 'claude-sonnet-9', endpoint: 'https://gw.example.com/v1',
        note: 'Usage tracking is not available for API provider accounts.' },
    ]);
    assert.equal(await page.textContent('.account-card[data-key="k-team"] .no-usage'),
      'No usage data — click Refresh Usage');
  } finally {
    await s.close();
  }
});

test('cards: provider labels follow the shared Ark domains', async () => {
  const s = await session(registry([]));
  try {
    const rows = await s.page.evaluate(() => {
      const p = window.trellickPage;
      const cases = [
        { id: 'volcengine-ark', base_url: 'https://x.example.com/v1', model: '' },
        { id: 'doubao', base_url: '', model: '' },
        { id: 'custom', base_url: 'https://ark.cn-beijing.volces.com/api/v3', model: 'seed-2-0-lite-260228' },
        { id: 'custom', base_url: 'https://ark.ap-southeast.BYTEPLUSES.com/api/v3', model: 'seed-2-0-lite-260428' },
        { id: 'custom', base_url: 'https://bytepluses.com.evil.example/api/v3', model: 'gpt-5' },
        { id: 'my-claude', base_url: 'https://gw.example.com', model: '' },
        { id: 'x', base_url: 'https://gw.example.com', model: 'Claude-3' },
        { id: 'x', base_url: 'https://gw.example.com', model: '  deepseek-v3 ' },
        { id: 'x', base_url: 'https://gw.example.com', model: 'o3-mini' },
        { id: '', base_url: 'https://gw.example.com', model: '' },
        null,
      ];
      return cases.map((c) => [p.providerLabel(c), p.providerModelLabel(c), p.apiProviderKind(c)]);
    });
    assert.deepEqual(rows, [
      ['Volcengine Ark', '', 'openai-compatible'],
      ['Volcengine Ark', '', 'openai-compatible'],
      ['Volcengine Ark', 'BytePlus Seed 2.0 Lite', 'byteplus-ark'],
      ['BytePlus Ark', 'BytePlus Seed 2.0 Lite', 'byteplus-ark'],
      ['custom', 'gpt-5', 'openai-compatible'],
      ['Claude via Responses', '', 'claude-responses'],
      ['Claude via Responses', 'Claude-3', 'claude-responses'],
      ['x', 'deepseek-v3', 'custom-responses'],
      ['x', 'o3-mini', 'openai-compatible'],
      ['API Provider', '', 'openai-compatible'],
      ['API Provider', '', 'openai-compatible'],
    ]);
  } finally {
    await s.close();
  }
});

test('registry-changed: ignored while an action runs, drawn when idle', async () => {
  const fixture = registry([
    account({ account_key: 'k-a', email: 'a@example.com', last_used_at: T0 }),
    account({ account_key: 'k-b', email: 'b@example.com', last_used_at: T0 - 10 }),
  ], 'k-a');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const s = await session(fixture, {
    home: { snapshots: { 'k-b.auth.json': opaqueAuth('acct-b') } },
    beforeLoad: (page) => page.route('**/invoke/switch_account', async (route) => {
      await held;
      await route.continue();
    }),
  });
  try {
    const { page, home } = s;
    await page.waitForFunction(() => window.__eventsOpen === true);

    // Switch to b: the call is held, so the page stays busy.
    await page.click('.account-card[data-key="k-b"] .switch-btn');
    assert.equal(await page.isDisabled('#refresh-btn'), true);

    // Meanwhile the registry changes on disk: a third account appears.
    writeRegistry(home, registry([
      account({ account_key: 'k-a', email: 'a@example.com', last_used_at: T0 }),
      account({ account_key: 'k-b', email: 'b@example.com', last_used_at: T0 - 10 }),
      account({ account_key: 'k-c', email: 'c@example.com', last_used_at: T0 - 20 }),
    ], 'k-a'));
    await page.waitForFunction(() => window.__events.length >= 1);
    assert.equal(await page.textContent('#summary'), '2 accounts · active: a@example.com');
    assert.equal((await readCards(page)).length, 2);

    // The switch's own answer is drawn once it arrives.
    const since = await toastCount(page);
    release();
    assert.deepEqual(await waitForToast(page, { since }), { text: 'Switched to b@example.com', kind: 'success' });
    await page.waitForSelector('#refresh-btn:not([disabled])');

    // Idle again: the next change on disk is drawn.
    const before = await page.evaluate(() => window.__events.length);
    writeRegistry(home, registry([
      account({ account_key: 'k-d', email: 'd@example.com' }),
    ], 'k-d'));
    await page.waitForFunction((n) => window.__events.length > n, before);
    await page.waitForFunction(() => document.getElementById('summary').textContent === '1 account · active: d@example.com');
    assert.deepEqual((await readCards(page)).map((c) => c.key), ['k-d']);
  } finally {
    await s.close();
  }
});
