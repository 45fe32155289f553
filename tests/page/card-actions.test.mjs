// The card actions, Refresh Usage, Download Codex and the announcement
// links against the real core, with the usage service and the announcement
// endpoint as loopback mocks (the card's Test is with the provider form).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, account, registry, readCards, invoked, waitForIdle, opaqueAuth } from './support/harness.mjs';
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

async function withUsage(answers, letters, options, body) {
  const service = await usageService(answers);
  const { fixture, snapshots } = chatgptFixture(letters, options);
  const s = await session(fixture, {
    checkAccounts: 'core',
    home: { snapshots },
    harness: { args: ['--chatgpt-backend', service.url] },
  });
  try {
    await body(s, service);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    await service.close();
  }
}

async function toast(page) {
  await page.waitForSelector('#toast:not(.hidden)');
  return page.$eval('#toast', (el) => ({ text: el.textContent, kind: el.className.replace('toast ', '') }));
}

// Clears the toast, so the next one is the one a test waits for.
const clearToast = (page) => page.evaluate(() => document.getElementById('toast').classList.add('hidden'));

const OK = (primary, secondary) => ({ status: 200, body: usageBody(primary, secondary) });
const DOWN = { status: 503, body: { error: 'maintenance' } };

test('Refresh Usage: toasts what the check found', async (t) => {
  const cases = [
    {
      name: 'every fetch failed: the first card\'s error, as an error',
      letters: ['a', 'b'], answers: { 'acct-a': DOWN, 'acct-b': { status: 500, body: {} } },
      toast: { text: 'Usage API returned HTTP 503', kind: 'error' },
    },
    {
      name: 'every fetch failed, the active card first',
      letters: ['a', 'b'], active: 'b', answers: { 'acct-a': DOWN, 'acct-b': { status: 500, body: {} } },
      toast: { text: 'Usage API returned HTTP 500', kind: 'error' },
    },
    {
      name: 'some fetches failed: refreshed, the others\' bars drawn',
      letters: ['a', 'b', 'c'], answers: { 'acct-a': DOWN, 'acct-b': OK(42, 7) },
      toast: { text: 'Usage refreshed', kind: 'success' }, bars: { 'k-b': ['42%', '7%'] },
    },
    {
      name: 'all fine',
      letters: ['a', 'b'], answers: { 'acct-a': OK(1, 2), 'acct-b': OK(3, 4) },
      toast: { text: 'Usage refreshed', kind: 'success' }, bars: { 'k-a': ['1%', '2%'], 'k-b': ['3%', '4%'] },
    },
    {
      name: 'one account without credentials is expired',
      letters: ['a', 'b'], stored: ['a'], answers: { 'acct-a': DOWN },
      toast: { text: 'Usage refreshed — 1 account expired', kind: 'error' }, expired: ['k-b'],
    },
    {
      name: 'two expired',
      letters: ['a', 'b', 'c'], stored: ['c'], answers: { 'acct-c': OK(5, 6) },
      toast: { text: 'Usage refreshed — 2 accounts expired', kind: 'error' }, expired: ['k-a', 'k-b'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await withUsage(c.answers, c.letters, { active: c.active ?? null, stored: c.stored ?? c.letters }, async (s) => {
        const { page } = s;
        await clearToast(page);
        await page.click('#refresh-btn');
        assert.deepEqual(await toast(page), c.toast);
        await page.waitForSelector('#refresh-btn:not([disabled]):not(.spin)');
        for (const [key, bars] of Object.entries(c.bars || {})) {
          assert.deepEqual(await page.$$eval(`.account-card[data-key="${key}"] .usage-pct`, (els) => els.map((e) => e.textContent)), bars);
        }
        const expired = (await readCards(page)).filter((card) => card.classes.includes('expired')).map((card) => card.key);
        assert.deepEqual(expired.sort(), (c.expired || []).sort());
      });
    });
  }
});

test('Refresh Usage without accounts does nothing', async () => {
  const s = await session(registry([]), { checkAccounts: 'core' });
  try {
    const { page } = s;
    const before = await invoked(page);
    await page.click('#refresh-btn');
    await waitForIdle(page);
    assert.deepEqual(await invoked(page), before);
    assert.equal(await page.isVisible('#toast'), false);
    assert.equal(await page.evaluate(() => window.trellickPage.state.busy), false);
  } finally {
    await s.close();
  }
});

test('card refresh: its account\'s usage, error or expiry', async () => {
  await withUsage({ 'acct-a': OK(64.5, 12), 'acct-b': DOWN }, ['a', 'b', 'c'], { stored: ['a', 'b'] }, async (s) => {
    const { page } = s;
    const rows = [
      { key: 'k-a', toast: { text: 'Usage refreshed for a@example.com', kind: 'success' }, bars: ['64.5%', '12%'], expired: false },
      { key: 'k-b', toast: { text: 'Usage API returned HTTP 503', kind: 'error' }, bars: [], expired: false },
      {
        key: 'k-c', toast: { text: 'Cannot read stored auth for this account: auth snapshot not found', kind: 'error' },
        bars: [], expired: true,
      },
    ];
    for (const row of rows) {
      await clearToast(page);
      await page.focus(`.account-card[data-key="${row.key}"] .refresh-one-btn`);
      await page.keyboard.press('Enter');
      assert.deepEqual(await toast(page), row.toast, row.key);
      await page.waitForSelector('#refresh-btn:not([disabled])');
      const card = `.account-card[data-key="${row.key}"]`;
      assert.deepEqual(await page.$$eval(`${card} .usage-pct`, (els) => els.map((e) => e.textContent)), row.bars, row.key);
      assert.equal(await page.$eval(card, (el) => el.classList.contains('expired')), row.expired, row.key);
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
    await page.keyboard.press('Enter');
    assert.deepEqual(await toast(page), { text: 'Stored auth snapshot for this account is missing.', kind: 'error' });
    await page.waitForSelector('#refresh-btn:not([disabled])');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.account-card')?.dataset.key), 'k-c');

    await page.focus('.account-card[data-key="k-b"] .switch-btn');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Switched to b@example.com');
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

test('Download Codex: both buttons open the install page without holding busy; a failure is toasted', async () => {
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })]));
  const empty = await session(registry([]), {
    beforeLoad: (page) => page.route('**/invoke/open_codex_download', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false }),
    })),
  });
  try {
    await s.page.click('#download-codex-btn');
    assert.equal(await s.page.evaluate(() => window.trellickPage.state.busy), false);
    await waitForIdle(s.page);
    assert.deepEqual(await (await fetch(s.harness.url + '/opened')).json(), ['https://github.com/openai/codex']);
    assert.equal(await s.page.isVisible('#toast'), false);

    await empty.page.click('#empty-download-codex-btn');
    assert.deepEqual(await toast(empty.page), { text: 'Could not open Codex download', kind: 'error' });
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

        await c.open(page);
        await waitForIdle(page);
        assert.ok((await invoked(page)).includes('open_announcement_url'));
        assert.deepEqual(await (await fetch(s.harness.url + '/opened')).json(), c.opened);
        if (c.toast) assert.deepEqual(await toast(page), c.toast);
        else assert.equal(await page.isVisible('#toast'), false);
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
        await service.close();
      }
    });
  }
});
