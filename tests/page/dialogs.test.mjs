// The confirm, choice and prompt dialogs by keyboard and mouse: which key
// answers what, Tab staying inside, focus coming back, the hide of a closing
// overlay, and one dialog at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { session, account, registry, readCards, invoked, opaqueAuth, toastCount, waitForToast } from './support/harness.mjs';
import { loopbackService } from './support/services.mjs';

const T0 = 1_800_000_000;
const KEYS = ['k-a', 'k-b', 'k-c', 'k-d', 'k-e', 'k-f', 'k-g', 'k-h'];
const FIXTURE = registry(KEYS.map((key, i) => account({
  account_key: key, email: `${key.slice(2)}@example.com`, last_used_at: T0 - i,
})), 'k-a');

const activeId = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const card = el.closest('.account-card');
  return card ? `${card.dataset.key} ${el.className.split(' ').pop()}` : el.id;
});

const removeCalls = async (page) => (await invoked(page)).filter((c) => c === 'remove_account').length;

test('remove dialog: it opens on Cancel; only Remove itself removes the account', async (t) => {
  // Each case acts on an account of its own, opening the dialog from the
  // card's bin with the keyboard.
  const cases = [
    { name: 'Escape', key: 'k-b', answer: (page) => page.keyboard.press('Escape'), removed: false },
    { name: 'a press on the backdrop', key: 'k-b', answer: (page) => page.mouse.click(4, 4), removed: false },
    { name: 'the Cancel button', key: 'k-b', answer: (page) => page.click('#modal-cancel'), removed: false },
    // Enter pressed twice, on the bin and in the dialog, keeps the account.
    { name: 'Enter at once, on Cancel', key: 'k-b', answer: (page) => page.keyboard.press('Enter'), removed: false },
    { name: 'Space at once, on Cancel', key: 'k-b', answer: (page) => page.keyboard.press(' '), removed: false },
    {
      name: 'Enter after Tab went round to Cancel', key: 'k-b', removed: false,
      answer: async (page) => { await page.keyboard.press('Tab'); await page.keyboard.press('Tab'); await page.keyboard.press('Enter'); },
    },
    {
      name: 'Enter with the focus moved off both buttons', key: 'k-b', removed: false,
      answer: async (page) => {
        await page.evaluate(() => document.getElementById('modal-message').setAttribute('tabindex', '-1'));
        await page.focus('#modal-message');
        await page.keyboard.press('Enter');
      },
    },
    {
      name: 'Enter on Remove reached by Tab', key: 'k-c', removed: true,
      answer: async (page) => { await page.keyboard.press('Tab'); await page.keyboard.press('Enter'); },
    },
    {
      name: 'Enter on Remove reached by Shift+Tab', key: 'k-d', removed: true,
      answer: async (page) => { await page.keyboard.press('Shift+Tab'); await page.keyboard.press('Enter'); },
    },
    {
      name: 'Space on Remove', key: 'k-e', removed: true,
      answer: async (page) => { await page.keyboard.press('Tab'); await page.keyboard.press(' '); },
    },
    { name: 'a click on Remove', key: 'k-f', answer: (page) => page.click('#modal-confirm'), removed: true },
  ];
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    for (const c of cases) {
      await t.test(c.name, async () => {
        const email = `${c.key.slice(2)}@example.com`;
        const before = await removeCalls(page);
        await page.focus(`.account-card[data-key="${c.key}"] .remove-btn`);
        await page.keyboard.press('Enter');
        await page.waitForSelector('#modal-overlay.visible');
        assert.equal(await page.textContent('#modal-title'), `Remove ${email}?`);
        assert.equal(await activeId(page), 'modal-cancel');
        const since = await toastCount(page);
        await c.answer(page);
        await page.waitForSelector('#modal-overlay.hidden', { state: 'attached' });
        if (c.removed) {
          assert.deepEqual(await waitForToast(page, { since }), { text: `Removed ${email}`, kind: 'success' });
          await page.waitForFunction(() => !document.getElementById('refresh-btn').disabled);
          assert.equal(await removeCalls(page), before + 1);
          assert.ok(!(await readCards(page)).some((card) => card.key === c.key));
          // The card went away with the button that opened the dialog: the
          // list holds the focus, not the page body.
          assert.equal(await activeId(page), 'account-list');
        } else {
          assert.equal(await removeCalls(page), before);
          assert.ok((await readCards(page)).some((card) => card.key === c.key));
          assert.equal(await activeId(page), `${c.key} remove-btn`);
        }
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('Tab and Shift+Tab cycle inside each dialog; closing returns the focus to the opener', async (t) => {
  const cases = [
    {
      name: 'confirm',
      first: 'modal-confirm',
      forward: ['modal-cancel', 'modal-confirm', 'modal-cancel'],
      backward: ['modal-confirm', 'modal-cancel', 'modal-confirm'],
      overlay: 'modal-overlay',
    },
    {
      name: 'danger confirm',
      first: 'modal-cancel',
      forward: ['modal-confirm', 'modal-cancel', 'modal-confirm'],
      backward: ['modal-cancel', 'modal-confirm', 'modal-cancel'],
      overlay: 'modal-overlay',
    },
    {
      name: 'choice with three options',
      first: 'choice-primary',
      forward: ['choice-tertiary', 'choice-secondary', 'choice-cancel', 'choice-primary'],
      backward: ['choice-cancel', 'choice-secondary', 'choice-tertiary', 'choice-primary'],
      overlay: 'choice-overlay',
    },
    {
      name: 'choice with two options',
      first: 'choice-primary',
      forward: ['choice-secondary', 'choice-cancel', 'choice-primary'],
      backward: ['choice-cancel', 'choice-secondary', 'choice-primary'],
      overlay: 'choice-overlay',
    },
    {
      name: 'prompt',
      first: 'prompt-input',
      forward: ['prompt-cancel', 'prompt-confirm', 'prompt-input'],
      backward: ['prompt-confirm', 'prompt-cancel', 'prompt-input'],
      overlay: 'prompt-overlay',
    },
  ];
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    for (const c of cases) {
      await t.test(c.name, async () => {
        await page.focus('#import-btn');
        await page.evaluate((name) => {
          const p = window.trellickPage;
          ({
            confirm: () => p.showConfirm({ title: 'T', message: 'M' }),
            'danger confirm': () => p.showConfirm({ title: 'T', message: 'M', danger: true }),
            'choice with three options': () => p.showChoice({ title: 'T', primaryLabel: 'P', secondaryLabel: 'S', tertiaryLabel: 'X' }),
            'choice with two options': () => p.showChoice({ title: 'T', primaryLabel: 'P', secondaryLabel: 'S' }),
            prompt: () => p.showPrompt({ title: 'T', label: 'L', initialValue: 'value' }),
          })[name]();
        }, c.name);
        await page.waitForSelector(`#${c.overlay}.visible`);
        assert.equal(await activeId(page), c.first);
        const walk = async (key, steps) => {
          const seen = [];
          for (let i = 0; i < steps; i += 1) {
            await page.keyboard.press(key);
            seen.push(await activeId(page));
          }
          return seen;
        };
        assert.deepEqual(await walk('Tab', c.forward.length), c.forward);
        assert.deepEqual(await walk('Shift+Tab', c.backward.length), c.backward);
        await page.keyboard.press('Escape');
        await page.waitForSelector(`#${c.overlay}.hidden`, { state: 'attached' });
        assert.equal(await activeId(page), 'import-btn');
      });
    }
  } finally {
    await s.close();
  }
});

test('keys answer each dialog: Enter, Escape, Cancel and the focused choice', async (t) => {
  const cases = [
    { name: 'prompt: Enter in the field gives the trimmed text', open: 'prompt', keys: ['Enter'], answer: 'a note' },
    { name: 'prompt: a field of blanks gives the empty text', open: 'prompt', fill: '   ', keys: ['Enter'], answer: '' },
    { name: 'prompt: Enter on Cancel gives null', open: 'prompt', keys: ['Tab', 'Enter'], answer: null },
    { name: 'prompt: Enter on its confirm button gives the text', open: 'prompt', keys: ['Tab', 'Tab', 'Enter'], answer: 'a note' },
    { name: 'prompt: Escape gives null', open: 'prompt', keys: ['Escape'], answer: null },
    { name: 'confirm: Enter gives true', open: 'confirm', keys: ['Enter'], answer: true },
    { name: 'confirm: Escape gives false', open: 'confirm', keys: ['Escape'], answer: false },
    { name: 'danger confirm: Enter at once gives false', open: 'danger', keys: ['Enter'], answer: false },
    { name: 'danger confirm: Enter on the confirm button gives true', open: 'danger', keys: ['Tab', 'Enter'], answer: true },
    { name: 'danger confirm: Escape gives false', open: 'danger', keys: ['Tab', 'Escape'], answer: false },
    { name: 'choice: Enter picks the focused primary option', open: 'choice', keys: ['Enter'], answer: 'primary' },
    { name: 'choice: Enter picks the option Tab reached', open: 'choice', keys: ['Tab', 'Enter'], answer: 'tertiary' },
    { name: 'choice: Space on Cancel gives null', open: 'choice', keys: ['Shift+Tab', ' '], answer: null },
    { name: 'choice: Escape gives null', open: 'choice', keys: ['Escape'], answer: null },
  ];
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    for (const c of cases) {
      await t.test(c.name, async () => {
        await page.evaluate((kind) => {
          const p = window.trellickPage;
          const opened = {
            prompt: () => p.showPrompt({ title: 'Note', label: 'Note', initialValue: '  a note  ' }),
            confirm: () => p.showConfirm({ title: 'Sure?', message: 'M' }),
            danger: () => p.showConfirm({ title: 'Sure?', message: 'M', danger: true }),
            choice: () => p.showChoice({ title: 'T', primaryLabel: 'P', secondaryLabel: 'S', tertiaryLabel: 'X' }),
          }[kind]();
          window.__answer = undefined;
          opened.then((value) => { window.__answer = value; });
        }, c.open);
        await page.waitForSelector('.modal-overlay.visible');
        if (c.fill !== undefined) await page.fill('#prompt-input', c.fill);
        for (const key of c.keys) await page.keyboard.press(key);
        await page.waitForFunction(() => window.__answer !== undefined);
        assert.deepEqual(await page.evaluate(() => window.__answer), c.answer);
        await page.waitForSelector('.modal-overlay.visible', { state: 'detached' });
      });
    }
  } finally {
    await s.close();
  }
});

test('a held Enter does not answer the dialog that its first press opened', async () => {
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    await page.focus('.account-card[data-key="k-b"] .remove-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#modal-overlay.visible');
    // The key repeats while held.
    await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {
      key: 'Enter', code: 'Enter', repeat: true, bubbles: true, cancelable: true,
    })));
    assert.ok(await page.$eval('#modal-overlay', (el) => el.classList.contains('visible')));
    await page.keyboard.press('Escape');
    assert.equal(await removeCalls(page), 0);
  } finally {
    await s.close();
  }
});

test('closing overlays: presses pass through at once, the hide comes without transitionend, a reopen keeps it open', async () => {
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    // While it fades out, the overlay no longer takes presses meant for
    // the page below it.
    const under = await page.evaluate(async () => {
      const p = window.trellickPage;
      p.showConfirm({ title: 'T', message: 'M' });
      const button = document.getElementById('view-grid-btn').getBoundingClientRect();
      const x = button.left + button.width / 2;
      const y = button.top + button.height / 2;
      const covered = document.elementFromPoint(x, y).closest('.modal-overlay') !== null;
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      const overlay = document.getElementById('modal-overlay');
      return {
        covered,
        closing: !overlay.classList.contains('visible') && !overlay.classList.contains('hidden'),
        hit: document.elementFromPoint(x, y).closest('button')?.id ?? null,
      };
    });
    assert.deepEqual(under, { covered: true, closing: true, hit: 'view-grid-btn' });
    await page.waitForSelector('#modal-overlay.hidden', { state: 'attached' });

    // No transition to end: the fallback hides each overlay, and a click
    // then reaches the page.
    await page.addStyleTag({ content: '.modal-overlay, .modal { transition: none !important; }' });
    for (const [open, overlay] of [['showConfirm', 'modal-overlay'], ['showChoice', 'choice-overlay'], ['showPrompt', 'prompt-overlay']]) {
      await page.evaluate((name) => { window.trellickPage[name]({ title: 'T', primaryLabel: 'P', secondaryLabel: 'S' }); }, open);
      await page.waitForSelector(`#${overlay}.visible`);
      await page.keyboard.press('Escape');
      await page.waitForSelector(`#${overlay}.hidden`, { state: 'attached' });
    }
    await page.click('#view-grid-btn');
    assert.equal(await page.getAttribute('#account-list', 'class'), 'account-list grid-view');

    // A dialog reopened on the overlay that is still closing stays open
    // past the moment the first close would have hidden it.
    const reopened = await page.evaluate(async () => {
      const p = window.trellickPage;
      const first = p.showPrompt({ title: 'One' });
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      const answers = [await first];
      const second = p.showPrompt({ title: 'Two', initialValue: 'link' });
      // Timers run in order: this one fires after the first close's fallback.
      await new Promise((resolve) => setTimeout(resolve, 400));
      const overlay = document.getElementById('prompt-overlay');
      const shown = { visible: overlay.classList.contains('visible'), hidden: overlay.classList.contains('hidden') };
      document.getElementById('prompt-confirm').click();
      answers.push(await second);
      return { shown, answers, title: document.getElementById('prompt-title').textContent };
    });
    assert.deepEqual(reopened, { shown: { visible: true, hidden: false }, answers: [null, 'link'], title: 'Two' });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('one dialog at a time: a dialog asked for meanwhile opens when the open one closes', async () => {
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    await page.evaluate(() => {
      const p = window.trellickPage;
      window.__answers = [];
      p.showConfirm({ title: 'First' }).then((v) => window.__answers.push(['confirm', v]));
      p.showChoice({ title: 'Second', primaryLabel: 'P', secondaryLabel: 'S' }).then((v) => window.__answers.push(['choice', v]));
      p.showConfirm({ title: 'Third' }).then((v) => window.__answers.push(['confirm', v]));
    });
    const open = () => page.$$eval('.modal-overlay.visible .modal-title', (els) => els.map((e) => e.textContent));
    await page.waitForSelector('#modal-overlay.visible');
    assert.deepEqual(await open(), ['First']);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#choice-overlay.visible');
    assert.deepEqual(await open(), ['Second']);
    assert.equal(await activeId(page), 'choice-primary');
    await page.click('#choice-secondary');
    await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'Third' &&
      document.getElementById('modal-overlay').classList.contains('visible'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__answers.length === 3);
    assert.deepEqual(await page.evaluate(() => window.__answers), [['confirm', true], ['choice', 'secondary'], ['confirm', false]]);
  } finally {
    await s.close();
  }
});

test('share flow: the link dialog opens on the note prompt\'s overlay while that one is still closing', async () => {
  const service = await loopbackService(() => ({
    status: 201,
    body: { share_url: 'https://share.example.test/share/abc', import_url: 'https://share.example.test/v1/shares/abc/export', expires_at: 'soon' },
  }));
  const s = await session(FIXTURE, {
    home: { snapshots: { 'k-a.auth.json': opaqueAuth('acct-a') } },
    harness: { env: { TRELLICK_SHARE_API_BASE: service.url } },
  });
  try {
    const { page } = s;
    // A slow fade: the note prompt's overlay is still closing when the
    // upload answers and the link dialog opens on it.
    await page.addStyleTag({ content: '.modal-overlay { transition-duration: 5s !important; }' });
    await page.focus('#export-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#choice-overlay.visible');
    await page.click('#choice-secondary');
    await page.waitForSelector('#modal-overlay.visible');
    // The warning opens on Cancel: Tab moves to Continue.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#prompt-overlay.visible');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('prompt-title').textContent === 'Share link created');
    // Past the first close's fallback the link dialog is still up.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));
    assert.equal(await page.getAttribute('#prompt-overlay', 'class'), 'modal-overlay visible');
    assert.equal(await page.inputValue('#prompt-input'), 'https://share.example.test/share/abc');
    const since = await toastCount(page);
    await page.keyboard.press('Escape');
    assert.deepEqual(await waitForToast(page, { since }), { text: 'Share link created', kind: 'success' });
    assert.equal(await activeId(page), 'export-btn');
  } finally {
    await s.close();
    await service.close();
  }
});

test('an open dialog leaves the rest of the page inert, and no tooltip of it in reach', async (t) => {
  // What an open dialog leaves of the page behind: which parts are not
  // inert, the titled elements the pointer still reaches, and whether the
  // overlay scrolled, which makes the web view look up the tooltip under
  // the pointer again (one shown when the dialog opened by itself would
  // otherwise stay over it).
  const behind = (page, overlay) => page.evaluate((id) => {
    const open = document.getElementById(id);
    const live = [...document.body.children].filter((el) => el.tagName !== 'SCRIPT' && !el.inert).map((el) => el.id || el.className);
    const reached = [...document.querySelectorAll('[title]')].filter((el) => !open.contains(el) && el.getClientRects().length > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !el.closest('[inert]') || (hit && !open.contains(hit) && hit.closest('[title]'));
      }).map((el) => el.id || el.className);
    return { live, reached, titledInDialog: open.querySelectorAll('[title]').length };
  }, overlay);
  const watchScroll = (page) => page.evaluate(() => {
    window.__overlayScrolled = null;
    for (const overlay of document.querySelectorAll('.modal-overlay')) {
      overlay.addEventListener('scroll', () => { window.__overlayScrolled = overlay.id; });
    }
  });
  const cases = [
    { name: 'remove confirmation, by the pointer', overlay: 'modal-overlay', open: (page) => page.click('.account-card[data-key="k-b"] .remove-btn') },
    { name: 'import choice, by the keyboard', overlay: 'choice-overlay', open: async (page) => { await page.focus('#import-btn'); await page.keyboard.press('Enter'); } },
    {
      name: 'share-link prompt, after the choice', overlay: 'prompt-overlay',
      open: async (page) => {
        await page.click('#import-btn');
        await page.waitForSelector('#choice-overlay.visible');
        await watchScroll(page);
        await page.click('#choice-secondary');
      },
    },
    {
      // A dialog at the end of some work, while the pointer rests on a
      // titled button: the case in which the tooltip stayed.
      name: 'a dialog that opens by itself under a resting pointer', overlay: 'modal-overlay',
      open: async (page) => {
        await page.hover('.account-card[data-key="k-c"] .export-one-btn');
        await page.evaluate(() => { window.trellickPage.showConfirm({ title: 'Later', message: 'opened by the page' }); });
      },
    },
  ];
  const s = await session(FIXTURE);
  try {
    const { page } = s;
    for (const c of cases) {
      await t.test(c.name, async () => {
        await watchScroll(page);
        await c.open(page);
        await page.waitForSelector(`#${c.overlay}.visible`);
        await page.waitForFunction((id) => window.__overlayScrolled === id, c.overlay, { timeout: 10000 });
        const seen = await behind(page, c.overlay);
        await page.keyboard.press('Escape');
        await page.waitForSelector(`#${c.overlay}.hidden`, { state: 'attached' });
        assert.deepEqual(seen, { live: [c.overlay], reached: [], titledInDialog: 0 });
        // Closed, the page is whole again and its controls take the focus.
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[inert]')].length), 0);
        assert.notEqual(await activeId(page), 'body');
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
