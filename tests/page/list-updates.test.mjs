// A list of a few hundred accounts kept up to date card by card must end up
// exactly as a fresh page draws the same registry: the same cards in the same
// order with the same texts, badges, bars and buttons, and the focus where a
// full redraw would have put it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renameSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  session, openPage, waitForStart, account, registry, usage, usageWindow, opaqueAuth, identityAuth, tempDir,
} from './support/harness.mjs';

const NOW = 1_800_000_000;
const COUNT = 300;

// The sign-ins an import brings or updates carry keys their tokens name (an
// import takes no other); the rest keep short keys.
const IMPORTED = new Set([12, 16, 151]);
const isImported = (i) => i >= COUNT || IMPORTED.has(i);
const keyOf = (i) => (isImported(i) ? `user-${i}::acct-${i}` : `k-${i}`);

// ChatGPT sign-ins with and without usage (bars from empty to over full,
// resets from past to days ahead, usage of every age) and provider accounts;
// one in five never used, so they stand last in registry order.
function fixtureAccount(i) {
  const key = keyOf(i);
  const lastUsed = i % 5 === 0 ? null : NOW - i * 60;
  if (i % 7 === 6 && !isImported(i)) {
    return account({
      account_key: key, email: `gw${i}.example.com`, auth_mode: 'provider', alias: i % 2 ? 'gateway' : '',
      last_used_at: lastUsed,
      provider: { id: i % 3 ? 'gateway' : 'byteplus-ark', base_url: `https://gw${i}.example.com/v1`,
        model: i % 2 ? 'gpt-5.6-sol' : '', model_reasoning_effort: 'medium' },
    });
  }
  if (i % 7 === 5) return account({ account_key: key, email: `u${i}@example.com`, plan: 'free', last_used_at: lastUsed });
  return account({
    account_key: key, email: `u${i}@example.com`, alias: i % 4 === 1 ? '工作' : '', plan: ['plus', 'pro', 'team'][i % 3],
    last_used_at: lastUsed, last_usage_at: NOW - (i % 30) * 3600,
    last_usage: usage(usageWindow((i * 7) % 110, NOW + (i % 50) * 1500 - 3000),
      usageWindow((i * 3) % 100, i % 9 ? NOW + i * 3600 : null), i % 2 ? 'plus' : null),
  });
}

const FIXTURE = registry(Array.from({ length: COUNT }, (_, i) => fixtureAccount(i)), 'k-3');
const SNAPSHOTS = { 'k-3.auth.json': opaqueAuth('acct-3'), 'k-150.auth.json': opaqueAuth('acct-150') };
// A few expired sign-ins, so badges and notes are part of what is compared.
const CHECK = {
  ok: true,
  statuses: Object.fromEntries([8, 40, 150, 222].map((i) => [`k-${i}`, { ok: false, expired: true, error: `token of ${i} rejected` }])),
};

function saveRegistry(home, value) {
  const file = path.join(home, 'accounts', 'registry.json');
  const text = typeof value === 'string' ? value : JSON.stringify(value, null, 2) + '\n';
  writeFileSync(file + '.test.tmp', text, { mode: 0o600 });
  renameSync(file + '.test.tmp', file);
}

function readRegistry(home) {
  return JSON.parse(readFileSync(path.join(home, 'accounts', 'registry.json'), 'utf8'));
}

// The page has handled every answer, holds no action and shows every card
// of its registry (the list drops aria-busy once the last card is built).
function settled(page) {
  return page.waitForFunction(() => {
    const list = document.getElementById('account-list');
    const state = window.trellickPage.state;
    return window.__inflight === 0 && !state.busy && !list.hasAttribute('aria-busy') &&
      list.getElementsByClassName('account-card').length === state.registry.accounts.length;
  });
}

// In the grid view, whether the first cards stand as one grid: the n-th card
// in the column of n modulo the column count, whatever group holds it (of the
// cards the browser renders; the others have no place yet). Given `wider`,
// only a grid of more columns than that, aligned; otherwise null.
function gridLayout(wider) {
  const list = document.getElementById('account-list');
  if (!list.classList.contains('grid-view')) return null;
  const cards = [...list.getElementsByClassName('account-card')].slice(0, 60);
  const lefts = cards.map((c) => (c.checkVisibility({ contentVisibilityAuto: true })
    ? Math.round(c.getBoundingClientRect().left) : null));
  const columns = new Set(lefts.filter((left) => left !== null)).size;
  const layout = { columns, aligned: lefts.every((left, i) => left === null || left === lefts[i % columns]) };
  if (wider === undefined) return layout;
  return columns > wider && layout.aligned ? layout : null;
}

// What the list shows and where the focus is: a card's button by key and kind.
async function snapshot(page) {
  const shown = await page.evaluate(() => {
    const list = document.getElementById('account-list');
    const el = document.activeElement;
    const card = el && el.closest ? el.closest('.account-card') : null;
    return {
      list: list.className + '\n' + list.innerHTML,
      focus: card
        ? { key: card.getAttribute('data-key'), button: [...el.classList].find((c) => c.endsWith('-btn')) ?? null }
        : { id: el ? el.id : null },
    };
  });
  return { ...shown, grid: await page.evaluate(gridLayout) };
}

function waitForToast(page, text) {
  return page.waitForFunction((expected) => document.getElementById('toast').textContent === expected, text);
}

// Opens a dialog with `opener` and answers it with `choice`.
async function throughDialog(page, opener, overlay, choice) {
  await page.click(opener);
  await page.waitForSelector(`${overlay}.visible`);
  await page.click(choice);
}

async function eventHandled(page, before) {
  await page.waitForFunction((n) => window.__events.length > n, before, { timeout: 15000 });
}

// k-150 is one of the expired sign-ins: the switch says it needs a new one.
const SWITCHED_150 = 'Switched to u150@example.com, but its sign-in has expired — sign in again with Add Account.';

const CASES = [
  {
    name: 'switch to a card far down the list',
    async act({ page }) {
      await page.click('.account-card[data-key="k-150"] .switch-btn');
      await waitForToast(page, SWITCHED_150);
    },
    // The active card has no Switch button: the list holds the focus.
    focus: { id: 'account-list' },
  },
  {
    name: 'removal',
    async act({ page }) {
      await throughDialog(page, '.account-card[data-key="k-201"] .remove-btn', '#modal-overlay', '#modal-confirm');
      await waitForToast(page, 'Removed u201@example.com');
    },
    focus: { id: 'account-list' },
  },
  {
    name: 'import of new and known accounts',
    async act({ page, harness }, dir) {
      const added = Array.from({ length: 40 }, (_, i) => fixtureAccount(COUNT + i));
      const known = [...IMPORTED].map((i) => ({ ...fixtureAccount(i), alias: 'imported' }));
      const accounts = [...added, ...known];
      const authOf = (key) => identityAuth(...key.split('::'));
      const file = path.join(dir, 'export.json');
      writeFileSync(file, JSON.stringify({
        type: 'trellick-accounts', version: 1, registry: { accounts },
        auths: Object.fromEntries(accounts.map((a) => [a.account_key, authOf(a.account_key)])),
      }));
      await fetch(harness.url + '/dialogs', { method: 'POST', body: JSON.stringify({ path: file }) });
      await throughDialog(page, '#import-btn', '#choice-overlay', '#choice-primary');
      await waitForToast(page, 'Import complete — 40 added, 3 updated');
    },
    focus: { id: 'import-btn' },
  },
  {
    name: 'file change: usage, removals, additions, a new order and another active account',
    async act({ page, home }) {
      await page.focus('.account-card[data-key="k-50"] .export-one-btn');
      const reg = readRegistry(home);
      reg.accounts = reg.accounts.filter((a) => !['k-9', 'k-100', 'k-260'].includes(a.account_key));
      for (const a of reg.accounts.slice(0, 60)) {
        if (a.last_usage) a.last_usage.primary.used_percent = 91;
      }
      reg.accounts.find((a) => a.account_key === 'k-50').email = 'renamed@example.com';
      reg.accounts.find((a) => a.account_key === 'k-290').last_used_at = NOW + 100;
      reg.accounts.splice(120, 0, fixtureAccount(900), fixtureAccount(901));
      reg.active_account_key = 'k-77';
      const before = await page.evaluate(() => window.__events.length);
      saveRegistry(home, reg);
      await eventHandled(page, before);
    },
    // The card holding the focus was redrawn: the focus is on its successor.
    focus: { key: 'k-50', button: 'export-one-btn' },
  },
  {
    name: 'the grid view chosen',
    async act({ page }) {
      await page.click('#view-grid-btn');
      await page.waitForFunction(gridLayout, 1);
    },
    focus: { id: 'view-grid-btn' },
  },
  {
    name: 'grid view: file change',
    storage: { 'trellick-view-mode': 'grid' },
    async act({ page, home }) {
      const reg = readRegistry(home);
      reg.accounts.reverse();
      reg.accounts[5].alias = 'moved';
      const before = await page.evaluate(() => window.__events.length);
      saveRegistry(home, reg);
      await eventHandled(page, before);
    },
    focus: { id: '' },
  },
  {
    name: 'grid view: the window widens to more columns',
    storage: { 'trellick-view-mode': 'grid' },
    viewport: { width: 1400, height: 722 },
    async act({ page }) {
      const before = await page.evaluate(gridLayout);
      await page.setViewportSize({ width: 1400, height: 722 });
      // The groups take whole rows again as the grid takes the new width.
      await page.waitForFunction(gridLayout, before.columns);
    },
    focus: { id: '' },
  },
];

test('a list updated card by card equals the list drawn from scratch', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const options = { now: NOW * 1000, checkAccounts: CHECK, storage: c.storage ?? null, home: { snapshots: SNAPSHOTS } };
      const s = await session(FIXTURE, options);
      const dir = tempDir('trellick-page-list-');
      try {
        await settled(s.page);
        await c.act(s, dir);
        await settled(s.page);
        const updated = await snapshot(s.page);
        assert.deepEqual(updated.focus, c.focus);
        if (updated.grid) assert.ok(updated.grid.aligned && updated.grid.columns > 1, JSON.stringify(updated.grid));

        const fresh = await openPage(s.harness, { ...options, viewport: c.viewport ?? undefined });
        try {
          await waitForStart(fresh.page);
          await settled(fresh.page);
          const drawn = await snapshot(fresh.page);
          assert.equal(updated.list, drawn.list);
          assert.deepEqual(updated.grid, drawn.grid);
          assert.deepEqual(fresh.errors, []);
        } finally {
          await fresh.close();
        }
        assert.deepEqual(s.errors, []);
      } finally {
        await s.close();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('a registry read again that equals the one shown changes nothing in the list', async () => {
  const s = await session(FIXTURE, { now: NOW * 1000, checkAccounts: CHECK });
  try {
    const { page, home } = s;
    await settled(page);
    await page.evaluate(() => {
      window.__listChanges = 0;
      const list = document.getElementById('account-list');
      new MutationObserver((records) => {
        window.__listChanges += records.filter((r) => r.target !== list || r.type === 'childList').length;
      }).observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    // The same registry in other bytes (compact JSON), so the watcher reports it.
    const before = await page.evaluate(() => window.__events.length);
    saveRegistry(home, JSON.stringify(readRegistry(home)));
    await eventHandled(page, before);
    await settled(page);
    assert.equal(await page.evaluate(() => window.__listChanges), 0);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('while an action runs the card buttons on screen are disabled, and none stays disabled after it', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const s = await session(FIXTURE, {
    now: NOW * 1000, checkAccounts: CHECK, home: { snapshots: SNAPSHOTS },
    beforeLoad: (page) => page.route('**/invoke/switch_account', async (route) => {
      await held;
      await route.continue();
    }),
  });
  try {
    const { page } = s;
    await settled(page);
    const enabledOnScreen = () => page.evaluate(() => {
      const area = document.getElementById('account-area').getBoundingClientRect();
      return [...document.querySelectorAll('#account-list button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.bottom > area.top && r.top < area.bottom && !b.disabled;
      }).length;
    });
    await page.click('.account-card[data-key="k-150"] .switch-btn');
    await page.waitForFunction(() => window.trellickPage.state.busy);
    assert.equal(await enabledOnScreen(), 0);
    // Cards scrolled into view while it runs are disabled as they show.
    await page.evaluate(() => { document.getElementById('account-area').scrollTop = 0; });
    await page.waitForFunction(() => {
      const area = document.getElementById('account-area').getBoundingClientRect();
      return [...document.querySelectorAll('#account-list button')].every((b) => {
        const r = b.getBoundingClientRect();
        return r.bottom <= area.top || r.top >= area.bottom || b.disabled;
      });
    });
    release();
    await waitForToast(page, SWITCHED_150);
    await settled(page);
    assert.equal(await page.$$eval('#account-list button:disabled', (bs) => bs.length), 0);
    assert.deepEqual(s.errors, []);
  } finally {
    release();
    await s.close();
  }
});

test('scrolled anywhere, the cards on screen are drawn in full and the list ends with its last card', async () => {
  const s = await session(FIXTURE, { now: NOW * 1000, checkAccounts: CHECK });
  try {
    const { page } = s;
    await settled(page);
    // Every card on screen clips its long texts as a card drawn in view does;
    // the groups that come into view say so as the browser renders them.
    const drawnOnScreen = () => {
      const area = document.getElementById('account-area').getBoundingClientRect();
      const onScreen = [...document.getElementsByClassName('account-card')].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.height > 0 && r.bottom > area.top && r.top < area.bottom;
      });
      return onScreen.length > 0 &&
        onScreen.every((c) => getComputedStyle(c.querySelector('.email')).textOverflow === 'ellipsis');
    };
    for (const at of [0.5, 1, 0.25, 0.75, 0]) {
      await page.evaluate((f) => {
        const area = document.getElementById('account-area');
        area.scrollTop = f * (area.scrollHeight - area.clientHeight);
      }, at);
      await page.waitForFunction(drawnOnScreen);
    }
    // At the very end stands the last card and then the list's own margin,
    // not the room of cards still to come.
    const tail = await page.waitForFunction(() => {
      const area = document.getElementById('account-area');
      area.scrollTop = area.scrollHeight;
      const cards = document.getElementsByClassName('account-card');
      const last = cards[cards.length - 1].getBoundingClientRect();
      const box = area.getBoundingClientRect();
      if (last.bottom > box.bottom || last.bottom < box.top) return false;
      return area.scrollHeight - (area.scrollTop + last.bottom - box.top);
    });
    const padding = await page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('account-list')).paddingBottom));
    assert.ok(Math.abs((await tail.jsonValue()) - padding) <= 1, `${await tail.jsonValue()} after the last card`);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('time texts far from view follow the clock once their group comes into view', async () => {
  // A context of its own (the viewport differs), as this test moves its clock.
  const s = await session(FIXTURE, { now: NOW * 1000, checkAccounts: CHECK, viewport: { width: 1068, height: 721 } });
  try {
    const { page } = s;
    await settled(page);
    const resetShown = (key) => page.evaluate((k) => {
      const card = document.querySelector(`.account-card[data-key="${k}"]`);
      return card.querySelector('.usage-reset').textContent;
    }, key);
    const resetDue = (key) => page.evaluate((k) => {
      const account = window.trellickPage.state.registry.accounts.find((a) => a.account_key === k);
      return window.trellickPage.fmtReset(account.last_usage.primary.resets_at);
    }, key);
    const [first, far] = await page.evaluate(() => {
      const keys = [...document.querySelectorAll('.account-card')]
        .filter((c) => c.querySelector('.usage-reset') && c.querySelector('.usage-reset').textContent !== '')
        .map((c) => c.getAttribute('data-key'));
      return [keys[0], keys[keys.length - 1]];
    });
    const farBefore = await resetShown(far);

    // 37 minutes on, a drawing of the same registry brings the cards near
    // the view up to date at once.
    await page.clock.setFixedTime(NOW * 1000 + 37 * 60 * 1000);
    await page.evaluate(() => window.trellickPage.render());
    await settled(page);
    assert.equal(await resetShown(first), await resetDue(first));
    const farDue = await resetDue(far);
    assert.notEqual(farDue, farBefore);

    // The far card follows as it comes into view.
    await page.evaluate((k) => document.querySelector(`.account-card[data-key="${k}"]`).scrollIntoView(), far);
    await page.waitForFunction(([k, due]) => {
      const card = document.querySelector(`.account-card[data-key="${k}"]`);
      return card.querySelector('.usage-reset').textContent === due;
    }, [far, farDue]);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
