// Hostile or broken input reaching the page: markup in account texts,
// rejected calls, throwing storage and malformed announcements.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, sessionsAhead, account, registry, readCards, opaqueAuth, toastCount, waitForToast,
} from './support/harness.mjs';

const T0 = 1_800_000_000;
const EVIL_EMAIL = `<img src=x onerror="window.__pwned=1">"quoted" 'single' & $& $' {count}@example.com`;
const EVIL_ALIAS = `<b>bold</b> & "alias" $&{email}`;

test('escaping: markup, quotes and replacement patterns in emails and aliases show literally', async () => {
  const fixture = registry([
    account({ account_key: 'k-evil', email: EVIL_EMAIL, alias: EVIL_ALIAS, last_used_at: T0 }),
    account({ account_key: `k-"quote'<key>`, email: 'plain@example.com', last_used_at: T0 - 1 }),
  ], 'k-evil');
  const removals = [];
  const s = await session(fixture, {
    beforeLoad: (page) => page.route('**/invoke/remove_account', (route) => {
      removals.push(route.request().postData());
      return route.abort();
    }),
  });
  try {
    const { page } = s;
    const cards = await readCards(page);
    assert.equal(cards[0].email, EVIL_EMAIL);
    assert.equal(cards[0].alias, EVIL_ALIAS);
    assert.equal(cards[1].key, `k-"quote'<key>`);
    assert.equal(await page.getAttribute('.account-card >> nth=0', 'data-email'), EVIL_EMAIL);
    assert.equal(await page.$$eval('#account-list img, #account-list b', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // The summary fills placeholders in one pass: "$&" and "{count}" stay.
    assert.equal(await page.textContent('#summary'), `2 accounts · active: ${EVIL_EMAIL}`);

    // The remove dialog names the account literally; Escape cancels.
    await page.click('.account-card >> nth=1 >> .remove-btn');
    await page.waitForSelector('#modal-overlay.visible');
    assert.equal(await page.textContent('#modal-title'), 'Remove plain@example.com?');
    await page.keyboard.press('Escape');
    await page.click('.account-card >> nth=0 >> .remove-btn');
    await page.waitForSelector('#modal-overlay.visible');
    assert.equal(await page.textContent('#modal-title'), `Remove ${EVIL_EMAIL}?`);
    assert.equal(await page.getAttribute('#modal-confirm', 'class'), 'btn btn-danger');
    // A press on the backdrop cancels as well.
    await page.mouse.click(5, 5);
    await page.waitForSelector('#modal-overlay.hidden', { state: 'attached' });
    assert.deepEqual(removals, []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('t: values are never read as patterns or placeholders', async () => {
  const s = await session(registry([]));
  try {
    const out = await s.page.evaluate(() => [
      t('toast.switched', { email: '$& $1 $$ $` {email}' }),
      t('toast.exportedPartial', { count: '{missing}', missing: 2 }),
      t('toast.imported', { added: 0, updated: 1.5 }),
      t('summary.accountMany', {}),
      t('summary.accountMany', { count: null }),
    ]);
    assert.deepEqual(out, [
      'Switched to $& $1 $$ $` {email}',
      'Exported {missing} accounts — 2 skipped (no stored auth)',
      'Import complete — 0 added, 1.5 updated',
      '{count} accounts',
      ' accounts',
    ]);
  } finally {
    await s.close();
  }
});

test('rejected calls: toasted as failed answers and busy is cleared', async () => {
  const fixture = registry([
    account({ account_key: 'k-a', email: 'a@example.com', last_used_at: T0 }),
    account({ account_key: 'k-b', email: 'b@example.com', last_used_at: T0 - 1 }),
  ], 'k-a');
  const s = await session(fixture, {
    beforeLoad: (page) => page.route('**/invoke/switch_account', (route) => route.fulfill({
      status: 400,
      contentType: 'application/json',
      body: JSON.stringify({ rejected: 'invalid args `accountKey` for command `switch_account`: bad\nsecond line' }),
    })),
  });
  try {
    const { page } = s;
    const since = await toastCount(page);
    await page.click('.account-card[data-key="k-b"] .switch-btn');
    assert.deepEqual(await waitForToast(page, { since }),
      { text: 'invalid args `accountKey` for command `switch_account`: bad', kind: 'error' });
    await page.waitForSelector('#refresh-btn:not([disabled])');
    assert.equal(await page.isDisabled('.account-card[data-key="k-b"] .switch-btn'), false);
    assert.equal(await page.evaluate(() => window.trellickPage.state.busy), false);
  } finally {
    await s.close();
  }
});

test('busy: a redraw during an action draws the card buttons disabled', async () => {
  const fixture = registry([
    account({ account_key: 'k-a', email: 'a@example.com', last_used_at: T0 }),
    account({ account_key: 'k-b', email: 'b@example.com', last_used_at: T0 - 1 }),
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
    const { page } = s;
    await page.click('.account-card[data-key="k-b"] .switch-btn');
    // Changing the language works while busy and redraws every card.
    await page.selectOption('#lang-select', 'zh');
    await page.waitForFunction(() => document.querySelector('.switch-btn')?.textContent === '切换');
    const disabled = await page.$$eval('#account-list button', (bs) => bs.map((b) => b.disabled));
    assert.ok(disabled.length > 0);
    assert.ok(disabled.every(Boolean), 'every card button is disabled while busy');
    // Card clicks do nothing while busy.
    await page.$eval('.account-card[data-key="k-b"] .remove-btn', (b) => { b.disabled = false; b.click(); });
    assert.equal(await page.isVisible('#modal-overlay'), false);
    const since = await toastCount(page);
    release();
    assert.deepEqual(await waitForToast(page, { since }), { text: '已切换到 b@example.com', kind: 'success' });
    await page.waitForFunction(() => !window.trellickPage.state.busy);
    const after = await page.$$eval('#account-list button', (bs) => bs.map((b) => b.disabled));
    assert.ok(after.every((d) => d === false));
  } finally {
    await s.close();
  }
});

test('storage that throws counts as no stored value', async () => {
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })]), {
    locale: 'ja-JP',
    beforeLoad: (page) => page.addInitScript(() => {
      Storage.prototype.getItem = () => { throw new Error('storage disabled'); };
      Storage.prototype.setItem = () => { throw new Error('storage disabled'); };
    }),
  });
  try {
    const { page } = s;
    assert.equal(await page.evaluate(() => I18N.get()), 'ja');
    assert.equal(await page.getAttribute('#account-list', 'class'), 'account-list');
    await page.selectOption('#lang-select', 'en');
    assert.equal(await page.evaluate(() => I18N.get()), 'en');
    assert.equal(await page.textContent('#summary'), '1 account · active: none');
    await page.click('#view-grid-btn');
    assert.equal(await page.getAttribute('#account-list', 'class'), 'account-list grid-view');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('announcements: malformed items are skipped, the rest drawn', async (t) => {
  const cases = [
    {
      name: 'one good item among broken ones',
      list: [null, 5, 'text', ['x'], { title: 1, body: 'numeric title' }, { body: 'bad url', url: { x: 1 } },
        { title: 'Only title', body: '' }, { title: 'News', body: 'Visible one', url: 'https://example.com/a' }],
      items: ['News: Visible one'],
      scrolling: false,
    },
    {
      name: 'announcements that are not a list',
      list: { body: 'not a list' },
      items: [],
      scrolling: false,
    },
    {
      name: 'two items scroll with a copy',
      list: [{ body: 'a'.repeat(60) }, { title: 'T', body: 'b'.repeat(57), url: 'https://example.com/b' }],
      items: ['a'.repeat(60), 'T: ' + 'b'.repeat(57)],
      scrolling: true,
      duration: '40s',
    },
  ];
  const opening = sessionsAhead(cases.map((c) => [registry([]), {
    beforeLoad: (page) => page.route('**/invoke/get_announcements', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ ok: true, announcements: c.list, ttl_seconds: 300 }),
    })),
  }]));
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const s = await opening[i];
      try {
        const { page } = s;
        // The announcements load with the start sequence, which has settled.
        const shown = await page.$$eval('#announcement-bar .announcement-group:not(.duplicate) .announcement-message',
          (els) => els.map((e) => e.textContent));
        assert.deepEqual(shown, c.items);
        assert.equal(await page.isVisible('#announcement-bar'), c.items.length > 0);
        if (c.items.length > 0) {
          const track = await page.$eval('.announcement-track', (el) => ({
            cls: el.className, duration: el.style.getPropertyValue('--announcement-duration'),
            copies: el.querySelectorAll('.announcement-group.duplicate .announcement-item').length,
          }));
          assert.equal(track.cls, c.scrolling ? 'announcement-track scrolling' : 'announcement-track');
          assert.equal(track.copies, c.scrolling ? c.items.length : 0);
          if (c.duration) assert.equal(track.duration, c.duration);
        }
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
      }
    });
  }
});
