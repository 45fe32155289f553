// Refresh Usage and a card's refresh against the real core, with the usage
// service as a loopback mock: the toast each outcome gives, and the error a
// failed card shows until a check of it succeeds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, sessionsAhead, registry, readCards, invoked, waitForIdle, toastCount, toastsSince, toastOf, withSessionBeside,
} from './support/harness.mjs';
import { usageService, usageBody } from './support/services.mjs';
import { chatgptFixture } from './support/chatgpt.mjs';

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
      name: 'one account without credentials is expired, the other down: the toast tells both',
      letters: ['a', 'b'], stored: ['a'], answers: { 'acct-a': DOWN },
      toast: { text: `1 of 2 accounts expired and 1 failed. a@example.com: ${HTTP_503}`, kind: 'error' },
      expired: ['k-b'], errors: { 'k-a': HTTP_503 },
    },
    {
      name: 'one account expired, the other fine',
      letters: ['a', 'b'], stored: ['a'], answers: { 'acct-a': OK(8, 9) },
      toast: { text: 'Usage refreshed — 1 account expired', kind: 'error' }, expired: ['k-b'], bars: { 'k-a': ['8%', '9%'] },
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

test('an expired account does not hide one answering 500, in each language', async (t) => {
  const texts = {
    en: '1 of 3 accounts expired and 1 failed. b@example.com: Usage API returned HTTP 500',
    zh: '3 个账户中有 1 个已过期，1 个失败。b@example.com：Usage API returned HTTP 500',
    ja: '3 件中 1 件のアカウントが期限切れ、1 件が失敗しました。b@example.com: Usage API returned HTTP 500',
  };
  // c has no stored credentials (expired); b's fetch answers 500.
  const answers = { 'acct-a': OK(1, 2), 'acct-b': { status: 500, body: {} } };
  await withUsage(answers, ['a', 'b', 'c'], { stored: ['a', 'b'] }, async (s) => {
    const { page } = s;
    for (const [lang, text] of Object.entries(texts)) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        assert.deepEqual(await toastOf(page, () => page.click('#refresh-btn')), { text, kind: 'error' });
        await page.waitForSelector('#refresh-btn:not([disabled]):not(.spin)');
        assert.deepEqual((await readCards(page)).filter((card) => card.classes.includes('expired')).map((card) => card.key),
          ['k-c']);
        assert.deepEqual(await checkErrors(page), { 'k-b': 'Usage API returned HTTP 500' });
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
