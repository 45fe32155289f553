// The card actions, Refresh Usage, Download Codex and the announcement
// links against the real core, with the usage service and the announcement
// endpoint as loopback mocks (the card's Test is with the provider form).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, sessionsAhead, account, registry, readCards, invoked, waitForIdle, opaqueAuth, toastCount, toastsSince, toastOf,
  writeRegistry, writeSnapshots, withSessionBeside,
} from './support/harness.mjs';
import { loopbackService, usageService, usageBody } from './support/services.mjs';

const T0 = 1_800_000_000;

// ChatGPT accounts named by letter: key "k-x", email "x@example.com", and
// account id "acct-x" in its stored credentials (the usage mock answers by
// that id). `stored` lists the letters that have credentials.
function chatgptFixture(letters, { active = null, stored = letters } = {}) {
  const fixture = registry(letters.map((l, i) => account({
    account_key: `k-${l}`, email: `${l}@example.com`, plan: 'plus', last_used_at: T0 - i,
  })), active === null ? null : `k-${active}`);
  const snapshots = Object.fromEntries(stored.map((l) => [`k-${l}.auth.json`, opaqueAuth(`acct-${l}`)]));
  return { fixture, snapshots };
}

// The fixture and session options of a page whose usage checks go to the
// core and from there to `service`.
function usageSpec(letters, options, service) {
  const { fixture, snapshots } = chatgptFixture(letters, options);
  return [fixture, { checkAccounts: 'core', home: { snapshots }, harness: { args: ['--chatgpt-backend', service.url] } }];
}

async function withUsage(answers, letters, options, body) {
  const service = await usageService(answers);
  return withSessionBeside(service, usageSpec(letters, options, service), body);
}

// The check error each card shows under its usage, by account key.
const checkErrors = (page) => page.$$eval('.account-card', (cards) => Object.fromEntries(cards
  .filter((card) => card.querySelector('.check-error'))
  .map((card) => [card.dataset.key, card.querySelector('.check-error').textContent])));

const OK = (primary, secondary) => ({ status: 200, body: usageBody(primary, secondary) });
const DOWN = { status: 503, body: { error: 'maintenance' } };

test('Refresh Usage: toasts what the check found, and each failed card shows its error', async (t) => {
  const HTTP_503 = 'Usage API returned HTTP 503';
  const HTTP_500 = 'Usage API returned HTTP 500';
  const cases = [
    {
      name: 'every fetch failed: the first card\'s error, as an error',
      letters: ['a', 'b'], answers: { 'acct-a': DOWN, 'acct-b': { status: 500, body: {} } },
      toast: { text: HTTP_503, kind: 'error' }, errors: { 'k-a': HTTP_503, 'k-b': HTTP_500 },
    },
    {
      name: 'every fetch failed, the active card first',
      letters: ['a', 'b'], active: 'b', answers: { 'acct-a': DOWN, 'acct-b': { status: 500, body: {} } },
      toast: { text: HTTP_500, kind: 'error' }, errors: { 'k-a': HTTP_503, 'k-b': HTTP_500 },
    },
    {
      name: 'some fetches failed: a warning that counts them and names the first, the others\' bars drawn',
      letters: ['a', 'b', 'c'], answers: { 'acct-a': DOWN, 'acct-b': OK(42, 7) },
      toast: { text: `Usage refreshed — 2 of 3 accounts failed. a@example.com: ${HTTP_503}`, kind: 'warning' },
      bars: { 'k-b': ['42%', '7%'] }, errors: { 'k-a': HTTP_503, 'k-c': HTTP_500 },
    },
    {
      name: 'all fine',
      letters: ['a', 'b'], answers: { 'acct-a': OK(1, 2), 'acct-b': OK(3, 4) },
      toast: { text: 'Usage refreshed', kind: 'success' }, bars: { 'k-a': ['1%', '2%'], 'k-b': ['3%', '4%'] },
    },
    {
      name: 'one account without credentials is expired',
      letters: ['a', 'b'], stored: ['a'], answers: { 'acct-a': DOWN },
      toast: { text: 'Usage refreshed — 1 account expired', kind: 'error' }, expired: ['k-b'], errors: { 'k-a': HTTP_503 },
    },
    {
      name: 'two expired',
      letters: ['a', 'b', 'c'], stored: ['c'], answers: { 'acct-c': OK(5, 6) },
      toast: { text: 'Usage refreshed — 2 accounts expired', kind: 'error' }, expired: ['k-a', 'k-b'],
    },
  ];
  const services = await Promise.all(cases.map((c) => usageService(c.answers)));
  const opening = sessionsAhead(cases.map((c, i) => usageSpec(c.letters,
    { active: c.active ?? null, stored: c.stored ?? c.letters }, services[i])));
  try {
    for (const [i, c] of cases.entries()) {
      await t.test(c.name, async () => {
        const s = await opening[i];
        try {
          const { page } = s;
          assert.deepEqual(await toastOf(page, () => page.click('#refresh-btn')), c.toast);
          await page.waitForSelector('#refresh-btn:not([disabled]):not(.spin)');
          for (const [key, bars] of Object.entries(c.bars || {})) {
            assert.deepEqual(await page.$$eval(`.account-card[data-key="${key}"] .usage-pct`, (els) => els.map((e) => e.textContent)), bars);
          }
          const expired = (await readCards(page)).filter((card) => card.classes.includes('expired')).map((card) => card.key);
          assert.deepEqual(expired.sort(), (c.expired || []).sort());
          assert.deepEqual(await checkErrors(page), c.errors || {});
          assert.deepEqual(s.errors, []);
        } finally {
          await s.close();
        }
      });
    }
  } finally {
    await Promise.all(services.map((service) => service.close()));
  }
});

test('one of four accounts answering 500 warns in each language and marks that card', async (t) => {
  const texts = {
    en: 'Usage refreshed — 1 of 4 accounts failed. c@example.com: Usage API returned HTTP 500',
    zh: '用量已刷新——4 个账户中有 1 个失败。c@example.com：Usage API returned HTTP 500',
    ja: '使用量を更新しました——4 件中 1 件が失敗しました。c@example.com: Usage API returned HTTP 500',
  };
  const answers = { 'acct-a': OK(1, 2), 'acct-b': OK(3, 4), 'acct-d': OK(5, 6) };
  await withUsage(answers, ['a', 'b', 'c', 'd'], {}, async (s) => {
    const { page } = s;
    for (const [lang, text] of Object.entries(texts)) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        assert.deepEqual(await toastOf(page, () => page.click('#refresh-btn')), { text, kind: 'warning' });
        await page.waitForSelector('#refresh-btn:not([disabled]):not(.spin)');
        assert.deepEqual(await page.$$eval('.account-card[data-key="k-d"] .usage-pct', (els) => els.map((e) => e.textContent)),
          ['5%', '6%']);
        assert.deepEqual(await checkErrors(page), { 'k-c': 'Usage API returned HTTP 500' });
      });
    }
  });
});

test('a failed card keeps its error until a check of it succeeds', async () => {
  const answers = { 'acct-a': OK(10, 20), 'acct-b': { status: 500, body: {} } };
  await withUsage(answers, ['a', 'b'], {}, async (s) => {
    const { page } = s;
    // The silent check at start already found b failing.
    assert.deepEqual(await checkErrors(page), { 'k-b': 'Usage API returned HTTP 500' });

    // A failing card refresh of a keeps b's error and adds a's.
    answers['acct-a'] = DOWN;
    const refreshA = () => page.click('.account-card[data-key="k-a"] .refresh-one-btn');
    assert.deepEqual(await toastOf(page, refreshA), { text: 'Usage API returned HTTP 503', kind: 'error' });
    await waitForIdle(page);
    assert.deepEqual(await checkErrors(page), { 'k-a': 'Usage API returned HTTP 503', 'k-b': 'Usage API returned HTTP 500' });

    // Both answer again: the next check clears both notes.
    answers['acct-a'] = OK(11, 21);
    answers['acct-b'] = OK(30, 40);
    assert.deepEqual(await toastOf(page, () => page.click('#refresh-btn')), { text: 'Usage refreshed', kind: 'success' });
    await waitForIdle(page);
    assert.deepEqual(await checkErrors(page), {});
    assert.deepEqual(await page.$$eval('.account-card[data-key="k-b"] .usage-pct', (els) => els.map((e) => e.textContent)), ['30%', '40%']);
  });
});

test('Refresh Usage without accounts does nothing', async () => {
  const s = await session(registry([]), { checkAccounts: 'core' });
  try {
    const { page } = s;
    const before = await invoked(page);
    const since = await toastCount(page);
    await page.click('#refresh-btn');
    await waitForIdle(page);
    assert.deepEqual(await invoked(page), before);
    assert.deepEqual(await toastsSince(page, since), []);
    assert.equal(await page.evaluate(() => window.trellickPage.state.busy), false);
  } finally {
    await s.close();
  }
});

test('card refresh: its account\'s usage, error or expiry', async () => {
  await withUsage({ 'acct-a': OK(64.5, 12), 'acct-b': DOWN }, ['a', 'b', 'c'], { stored: ['a', 'b'] }, async (s) => {
    const { page } = s;
    const rows = [
      { key: 'k-a', toast: { text: 'Usage refreshed for a@example.com', kind: 'success' }, bars: ['64.5%', '12%'], expired: false, error: null },
      {
        key: 'k-b', toast: { text: 'Usage API returned HTTP 503', kind: 'error' }, bars: [], expired: false,
        error: 'Usage API returned HTTP 503',
      },
      {
        key: 'k-c', toast: { text: 'Cannot read stored auth for this account: auth snapshot not found', kind: 'error' },
        bars: [], expired: true, error: null,
      },
    ];
    for (const row of rows) {
      await page.focus(`.account-card[data-key="${row.key}"] .refresh-one-btn`);
      assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')), row.toast, row.key);
      await page.waitForSelector('#refresh-btn:not([disabled])');
      const card = `.account-card[data-key="${row.key}"]`;
      assert.deepEqual(await page.$$eval(`${card} .usage-pct`, (els) => els.map((e) => e.textContent)), row.bars, row.key);
      assert.equal(await page.$eval(card, (el) => el.classList.contains('expired')), row.expired, row.key);
      assert.equal((await checkErrors(page))[row.key] ?? null, row.error, row.key);
      // The redraw replaced the button; the focus is on its successor.
      assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), `${card} .refresh-one-btn`), true, row.key);
    }
    assert.equal(await page.textContent('.account-card[data-key="k-c"] .expired-note'),
      'Cannot read stored auth for this account: auth snapshot not found');
    assert.equal(await page.textContent('#summary'), '3 accounts · 1 expired · active: none');
  });
});

test('card Switch: switched, or the core\'s reason; the focus stays in the list', async () => {
  const { fixture, snapshots } = chatgptFixture(['a', 'b', 'c'], { active: 'a', stored: ['a', 'b'] });
  const s = await session(fixture, { home: { snapshots } });
  try {
    const { page } = s;
    await page.focus('.account-card[data-key="k-c"] .switch-btn');
    assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')),
      { text: 'Stored auth snapshot for this account is missing.', kind: 'error' });
    await page.waitForSelector('#refresh-btn:not([disabled])');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.account-card')?.dataset.key), 'k-c');

    await page.focus('.account-card[data-key="k-b"] .switch-btn');
    assert.deepEqual(await toastOf(page, () => page.keyboard.press('Enter')), { text: 'Switched to b@example.com', kind: 'success' });
    await page.waitForSelector('#refresh-btn:not([disabled])');
    assert.equal(await page.textContent('#summary'), '3 accounts · active: b@example.com');
    assert.equal((await readCards(page))[0].key, 'k-b');
    // The active card has no Switch button: the list holds the focus.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'account-list');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('card remove: the toast names the account that became active, or says none is', async (t) => {
  const texts = {
    en: ['Removed c@example.com', 'Removed a@example.com — b@example.com is now active',
      'Removed b@example.com — no account is active now'],
    zh: ['已移除 c@example.com', '已移除 a@example.com——当前账户现在是 b@example.com', '已移除 b@example.com——现在没有当前账户'],
    ja: ['c@example.com を削除しました', 'a@example.com を削除しました——b@example.com がアクティブになりました',
      'b@example.com を削除しました——アクティブなアカウントはありません'],
  };
  // a is active; b's stored usage makes it the replacement.
  const { fixture, snapshots } = chatgptFixture(['a', 'b', 'c'], { active: 'a' });
  fixture.accounts[1].last_usage = { primary: { used_percent: 30, window_minutes: 300, resets_at: null }, secondary: null };
  const s = await session(fixture, { home: { snapshots } });
  try {
    const { page, home } = s;
    await page.waitForFunction(() => window.__eventsOpen === true);
    const remove = (letter) => toastOf(page, async () => {
      await page.click(`.account-card[data-key="k-${letter}"] .remove-btn`);
      await page.waitForSelector('#modal-overlay.visible');
      await page.click('#modal-confirm');
    });
    for (const [lang, [plain, replaced, none]] of Object.entries(texts)) {
      await t.test(lang, async () => {
        // The three accounts again, drawn from the change on disk.
        writeSnapshots(home, snapshots);
        writeRegistry(home, fixture);
        await page.waitForFunction(() => document.querySelectorAll('.account-card').length === 3);
        await page.selectOption('#lang-select', lang);
        // Not the active one: the active account stays, nothing to name.
        assert.deepEqual(await remove('c'), { text: plain, kind: 'success' });
        assert.deepEqual(await remove('a'), { text: replaced, kind: 'success' });
        await page.waitForSelector('.account-card.active[data-key="k-b"]');
        assert.deepEqual(await remove('b'), { text: none, kind: 'success' });
        await page.waitForSelector('#empty-state:not(.hidden)');
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('Download Codex: both buttons open the install page without holding busy; a failure is toasted', async () => {
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })]));
  const empty = await session(registry([]), {
    beforeLoad: (page) => page.route('**/invoke/open_codex_download', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false }),
    })),
  });
  try {
    const since = await toastCount(s.page);
    await s.page.click('#download-codex-btn');
    assert.equal(await s.page.evaluate(() => window.trellickPage.state.busy), false);
    await waitForIdle(s.page);
    assert.deepEqual(await (await fetch(s.harness.url + '/opened')).json(), ['https://github.com/openai/codex']);
    assert.deepEqual(await toastsSince(s.page, since), []);

    assert.deepEqual(await toastOf(empty.page, () => empty.page.click('#empty-download-codex-btn')),
      { text: 'Could not open Codex download', kind: 'error' });
  } finally {
    await s.close();
    await empty.close();
  }
});

test('announcements: one, several and a link the core refuses', async (t) => {
  const cases = [
    {
      name: 'one with a link: no scrolling, Enter opens it',
      list: [{ title: 'News', body: 'Version 2 is out', url: 'https://example.com/news' }],
      open: async (page) => {
        await page.focus('.announcement-group:not(.duplicate) .announcement-item');
        await page.keyboard.press('Enter');
      },
      opened: ['https://example.com/news'],
    },
    {
      name: 'several: a copy opens its link on a click',
      list: [{ body: 'First notice' }, { title: 'Second', body: 'notice', url: 'https://example.com/two' }, { title: 'Only a title' }],
      open: (page) => page.dispatchEvent('.announcement-group.duplicate .announcement-item.clickable', 'click'),
      opened: ['https://example.com/two'],
    },
    {
      name: 'a script link: refused by the core, its reason toasted',
      list: [{ body: 'Click me', url: 'javascript:alert(1)' }],
      open: async (page) => {
        await page.focus('.announcement-item');
        await page.keyboard.press(' ');
      },
      opened: [],
      toast: { text: 'The link is not a valid web URL.', kind: 'error' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const service = await loopbackService(() => ({ status: 200, body: { announcements: c.list, ttl_seconds: 600 } }));
      const s = await session(registry([]), {
        harness: { env: { TRELLICK_ANNOUNCEMENTS_ENDPOINT: `${service.url}/v1/announcements` } },
      });
      try {
        const { page } = s;
        assert.match(service.requests[0].url, /^\/v1\/announcements\?app=trellick-desktop&version=0\.2\.5&platform=darwin&locale=en$/);
        const visible = c.list.filter((a) => a.body);
        const bar = await page.$eval('#announcement-bar', (el) => ({
          hidden: el.classList.contains('hidden'),
          track: el.querySelector('.announcement-track').className,
          items: [...el.querySelectorAll('.announcement-group:not(.duplicate) .announcement-message')].map((m) => m.textContent),
          copies: el.querySelectorAll('.announcement-group.duplicate .announcement-item').length,
          links: [...el.querySelectorAll('.announcement-item[role="link"]')].map((i) => [i.tabIndex, i.title]),
        }));
        assert.equal(bar.hidden, false);
        assert.equal(bar.track, visible.length > 1 ? 'announcement-track scrolling' : 'announcement-track');
        assert.equal(bar.copies, visible.length > 1 ? visible.length : 0);
        assert.deepEqual(bar.items, visible.map((a) => [a.title, a.body].filter(Boolean).join(': ')));
        assert.deepEqual(bar.links, visible.filter((a) => a.url).map((a) => [0, a.url]));

        const since = await toastCount(page);
        await c.open(page);
        await waitForIdle(page);
        assert.ok((await invoked(page)).includes('open_announcement_url'));
        assert.deepEqual(await (await fetch(s.harness.url + '/opened')).json(), c.opened);
        assert.deepEqual(await toastsSince(page, since), c.toast ? [c.toast] : []);
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
        await service.close();
      }
    });
  }
});
