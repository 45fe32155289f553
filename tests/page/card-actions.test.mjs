// The card actions, Download Codex and the announcement links against the
// real core, with the announcement endpoint as a loopback mock (a card's
// refresh is with Refresh Usage, its Test with the provider form).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  session, account, registry, readCards, invoked, waitForIdle, toastCount, toastsSince, toastOf, writeRegistry, writeSnapshots,
} from './support/harness.mjs';
import { loopbackService } from './support/services.mjs';
import { chatgptFixture } from './support/chatgpt.mjs';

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
