// Add Account and New Account through the harness: the banner while the
// browser sign-in waits, its Cancel, and a sign-in that a scripted browser
// finishes against a loopback OAuth issuer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import {
  session, account, registry, readCards, toastCount, toastsSince, waitForToast,
} from './support/harness.mjs';

function segment(obj) {
  return Buffer.from(JSON.stringify(obj)).toString('base64url');
}

function idToken(user, accountId, email) {
  const claims = {
    sub: user,
    'https://api.openai.com/auth': {
      chatgpt_user_id: user, chatgpt_account_id: accountId, chatgpt_plan_type: 'plus',
    },
    'https://api.openai.com/profile': { email },
  };
  return `${segment({ alg: 'none' })}.${segment(claims)}.sig`;
}

// The issuer's token endpoint, answering every code with one identity.
async function startIssuer(user, accountId, email) {
  const exchanges = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      exchanges.push({ path: req.url, body: new URLSearchParams(body) });
      const payload = JSON.stringify({
        id_token: idToken(user, accountId, email), access_token: 'access-page', refresh_token: 'refresh-page',
      });
      res.writeHead(req.url === '/oauth/token' ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(payload);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}`, exchanges, close: () => server.close() };
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Signs in through the scripted browser: the authorize URL's redirect comes
// back with a code and the state. Gives the callback's answer.
async function finishSignIn(harness, port, count = 1) {
  const authorize = (await harness.opened(count)).at(-1);
  const state = new URL(authorize).searchParams.get('state');
  return fetch(`http://127.0.0.1:${port}/auth/callback?code=page-code&state=${encodeURIComponent(state)}`);
}

const bannerShown = (page) => page.evaluate(() => !document.getElementById('login-banner').classList.contains('hidden'));

test('Add Account shows the banner; Cancel hides it without a toast; a refusal toasts its error', async () => {
  const port = await freePort();
  const issuer = await startIssuer('user-x', 'acct-x', 'x@example.com');
  const calls = [];
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })], 'k-a'), {
    harness: { args: ['--oauth-issuer', issuer.url, '--login-port', String(port), '--login-timeout-ms', '60000'] },
    beforeLoad: (page) => page.route('**/invoke/**', (route) => {
      calls.push(new URL(route.request().url()).pathname.split('/').pop());
      return route.fallback();
    }),
  });
  try {
    const { page } = s;
    assert.equal(await bannerShown(page), false);
    await page.click('#login-btn');
    await page.waitForSelector('#login-banner:not(.hidden)');
    assert.equal(await page.textContent('#login-banner .login-text'),
      'Waiting for browser sign-in… complete the login in your browser.');
    await s.harness.opened(1);
    // The page holds its buttons while the sign-in waits; Cancel stays usable.
    assert.equal(await page.isDisabled('#login-btn'), true);
    assert.equal(await page.isDisabled('#login-cancel-btn'), false);

    const since = await toastCount(page);
    await page.click('#login-cancel-btn');
    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    await page.waitForFunction(() => !document.getElementById('login-btn').disabled);
    assert.deepEqual(await toastsSince(page, since), []);
    assert.deepEqual(calls.filter((c) => c.startsWith('login')), ['login_start', 'login_cancel']);
    assert.equal(issuer.exchanges.length, 0);
    assert.deepEqual((await readCards(page)).map((c) => c.key), ['k-a']);

    // The user declines in the browser: the sign-in fails with the issuer's word.
    await page.click('#login-btn');
    await page.waitForSelector('#login-banner:not(.hidden)');
    const [, authorize] = await s.harness.opened(2);
    const state = new URL(authorize).searchParams.get('state');
    const declined = await fetch(`http://127.0.0.1:${port}/auth/callback?error=access_denied&state=${encodeURIComponent(state)}`);
    assert.equal(declined.status, 400);
    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    assert.deepEqual(await waitForToast(page, { since }), { text: 'Sign-in failed: access_denied', kind: 'error' });
    assert.equal(issuer.exchanges.length, 0);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    issuer.close();
  }
});

test('New Account finished in the browser shows the new active card and its toast', async () => {
  const port = await freePort();
  const issuer = await startIssuer('user-new', 'acct-new', 'New.Person@Example.com');
  const s = await session(registry([]), {
    harness: { args: ['--oauth-issuer', issuer.url, '--login-port', String(port), '--login-timeout-ms', '60000'] },
  });
  try {
    const { page } = s;
    const since = await toastCount(page);
    await page.click('#empty-login-btn');
    await page.waitForSelector('#login-banner:not(.hidden)');

    const [authorize] = await s.harness.opened(1);
    assert.equal(new URL(authorize).searchParams.get('redirect_uri'), `http://localhost:${port}/auth/callback`);
    const callback = await finishSignIn(s.harness, port);
    assert.equal(callback.status, 200);
    assert.match(await callback.text(), /<h2>Sign-in complete<\/h2>/);

    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    assert.deepEqual(await waitForToast(page, { since }), { text: 'Account added', kind: 'success' });
    const cards = await readCards(page);
    assert.equal(cards.length, 1);
    assert.equal(cards[0].key, 'user-new::acct-new');
    assert.equal(cards[0].email, 'new.person@example.com');
    assert.match(cards[0].classes, /\bactive\b/);
    assert.equal(issuer.exchanges.length, 1);
    assert.equal(issuer.exchanges[0].body.get('code'), 'page-code');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    issuer.close();
  }
});

test('a sign-in of an account already listed says it was updated, in each language', async (t) => {
  const texts = { en: 'Account updated', zh: '账户已更新', ja: 'アカウントを更新しました' };
  const port = await freePort();
  const issuer = await startIssuer('user-x', 'acct-x', 'x@example.com');
  const s = await session(registry([
    account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }),
    account({ account_key: 'user-x::acct-x', email: 'x@example.com', last_used_at: 1 }),
  ], 'k-a'), {
    harness: { args: ['--oauth-issuer', issuer.url, '--login-port', String(port), '--login-timeout-ms', '60000'] },
  });
  try {
    const { page } = s;
    for (const [n, [lang, text]] of Object.entries(texts).entries()) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        const since = await toastCount(page);
        await page.click('#login-btn');
        await page.waitForSelector('#login-banner:not(.hidden)');
        assert.equal((await finishSignIn(s.harness, port, n + 1)).status, 200);
        assert.deepEqual(await waitForToast(page, { since }), { text, kind: 'success' });
        const cards = await readCards(page);
        assert.deepEqual(cards.map((c) => [c.key, c.classes.includes('active')]),
          [['user-x::acct-x', true], ['k-a', false]]);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    issuer.close();
  }
});

test('a long sign-in error at 620 px wraps, can be read whole and goes on its close button or Escape', async (t) => {
  const port = await freePort();
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })], 'k-a'), {
    viewport: { width: 620, height: 480 },
    harness: { args: ['--login-port', String(port), '--login-timeout-ms', '60000'] },
  });
  // A few lines' worth, more than four lines, and more than most of the
  // window holds.
  const cases = [
    { name: 'a few lines: shown whole, its close button dismisses it', words: 14, scrolls: false, dismiss: 'close' },
    { name: 'eight lines: shown whole, Escape dismisses it', words: 60, scrolls: false, dismiss: 'Escape' },
    { name: 'many lines: its text scrolls to its end, its close button stays in view', words: 400, scrolls: true, dismiss: 'close' },
  ];
  try {
    const { page } = s;
    for (const [n, c] of cases.entries()) {
      await t.test(c.name, async () => {
        const description = Array.from({ length: c.words }, (_, i) => `reason${i}`).join(' ');
        const since = await toastCount(page);
        await page.click('#login-btn');
        await page.waitForSelector('#login-banner:not(.hidden)');
        const authorize = (await s.harness.opened(n + 1)).at(-1);
        const state = new URL(authorize).searchParams.get('state');
        await fetch(`http://127.0.0.1:${port}/auth/callback?error=access_denied&error_description=${encodeURIComponent(description)}` +
          `&state=${encodeURIComponent(state)}`);
        const text = `Sign-in failed: ${description}`;
        assert.deepEqual(await waitForToast(page, { since }), { text, kind: 'error' });
        await page.waitForFunction(() => !document.getElementById('login-btn').disabled);
        // The same toast is shown again inside the step that measures and
        // dismisses it, so that its timer cannot hide it in between.
        const seen = await page.evaluate(([message, dismiss]) => {
          window.trellickPage.showToast(message, 'error');
          const el = document.getElementById('toast');
          const text = el.querySelector('.toast-message');
          const close = el.querySelector('.toast-close');
          text.scrollTop = text.scrollHeight;
          const r = el.getBoundingClientRect();
          const shownText = text.getBoundingClientRect();
          const last = document.createRange();
          last.setStart(text.firstChild, text.firstChild.length - 1);
          last.setEnd(text.firstChild, text.firstChild.length);
          const end = last.getBoundingClientRect();
          const c = close.getBoundingClientRect();
          const box = {
            inWindow: r.left >= 0 && r.right <= window.innerWidth && r.top >= 0 && r.bottom <= window.innerHeight,
            cutSideways: text.scrollWidth > text.clientWidth,
            scrolls: text.scrollHeight > text.clientHeight,
            lines: Math.round(text.scrollHeight / parseFloat(getComputedStyle(text).lineHeight)),
            endInView: end.top >= shownText.top && end.bottom <= shownText.bottom + 0.5,
            closeInView: c.top >= r.top && c.bottom <= r.bottom && c.right <= r.right,
          };
          // A press on the text leaves it up.
          text.click();
          const afterPress = !el.classList.contains('hidden');
          if (dismiss === 'close') close.click();
          else document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
          return { box, afterPress, dismissed: el.classList.contains('hidden') };
        }, [text, c.dismiss]);
        assert.equal(seen.box.inWindow, true, JSON.stringify(seen.box));
        assert.equal(seen.box.cutSideways, false);
        assert.equal(seen.box.scrolls, c.scrolls, JSON.stringify(seen.box));
        assert.ok(seen.box.lines >= 2, `${seen.box.lines} lines`);
        if (c.words >= 60) assert.ok(seen.box.lines > 4, `${seen.box.lines} lines`);
        assert.equal(seen.box.endInView, true, 'the last word can be brought into view');
        assert.equal(seen.box.closeInView, true, 'the close button is in view');
        assert.equal(seen.afterPress, true, 'a press on its text dismissed it');
        assert.equal(seen.dismissed, true);
      });
    }
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// The texts a machine without a browser shows, by language.
const NO_BROWSER = {
  en: {
    login: 'The browser could not be opened. Open this address in a browser to sign in:',
    download: 'The browser could not be opened. Open this address in a browser to download Codex:',
    copy: 'Copy', copied: 'Address copied',
    refused: 'The address could not be copied to the clipboard. It is selected: copy it by hand.',
  },
  zh: {
    login: '无法打开浏览器。请在浏览器中打开以下地址以完成登录：',
    download: '无法打开浏览器。请在浏览器中打开以下地址以下载 Codex：',
    copy: '复制', copied: '地址已复制',
    refused: '无法将地址复制到剪贴板。地址已选中，请手动复制。',
  },
  ja: {
    login: 'ブラウザを開けませんでした。サインインするには、ブラウザで次のアドレスを開いてください：',
    download: 'ブラウザを開けませんでした。Codex をダウンロードするには、ブラウザで次のアドレスを開いてください：',
    copy: 'コピー', copied: 'アドレスをコピーしました',
    refused: 'アドレスをクリップボードにコピーできませんでした。選択されているので、手動でコピーしてください。',
  },
};

// What an address panel shows: its text, the address, the Copy label, and
// whether the address can be selected.
function readLinkPanel(page, panel) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    const url = el.querySelector('.link-copy-url');
    return {
      shown: !el.classList.contains('hidden') && !el.querySelector('.link-copy').classList.contains('hidden'),
      text: el.querySelector('.login-text').textContent,
      url: url.textContent,
      copy: el.querySelector('.link-copy button').textContent,
      selectable: getComputedStyle(url).userSelect !== 'none',
    };
  }, panel);
}

// Copy in a panel: the address reaches the clipboard and a toast says so;
// a clipboard that refuses leaves the address selected and says that.
async function checkCopy(page, panel, url, texts) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  let since = await toastCount(page);
  await page.click(`#${panel} .link-copy button`);
  assert.deepEqual(await waitForToast(page, { since }), { text: texts.copied, kind: 'success' });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);

  await page.evaluate(() => {
    window.__writeText = navigator.clipboard.writeText;
    navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
  });
  since = await toastCount(page);
  await page.click(`#${panel} .link-copy button`);
  assert.deepEqual(await waitForToast(page, { since }), { text: texts.refused, kind: 'info' });
  assert.equal(await page.evaluate(() => String(window.getSelection())), url);
  await page.evaluate(() => {
    navigator.clipboard.writeText = window.__writeText;
    window.getSelection().removeAllRanges();
  });
}

test('without a browser the banner stays with the sign-in address to copy, and a sign-in there completes', async (t) => {
  const port = await freePort();
  const issuer = await startIssuer('user-far', 'acct-far', 'far@example.com');
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })], 'k-a'), {
    harness: {
      args: ['--oauth-issuer', issuer.url, '--login-port', String(port), '--login-timeout-ms', '60000', '--opener-fails'],
    },
  });
  try {
    const { page } = s;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.harness.url });
    // The address is sent once: the page must be listening before it is.
    await page.waitForFunction(() => window.__listening.includes('login-url'));
    for (const [n, [lang, texts]] of Object.entries(NO_BROWSER).entries()) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        const since = await toastCount(page);
        await page.click('#login-btn');
        await page.waitForSelector('#login-banner:not(.hidden)');
        const url = (await s.harness.opened(n + 1)).at(-1);
        await page.waitForFunction((count) => window.__events.filter((e) => e.name === 'login-url').length === count, n + 1);
        await page.waitForSelector('#login-link:not(.hidden)');
        assert.deepEqual(await readLinkPanel(page, 'login-banner'),
          { shown: true, text: texts.login, url, copy: texts.copy, selectable: true });
        // Nothing says the sign-in ended: it still waits, and Cancel still works.
        assert.deepEqual(await toastsSince(page, since), []);
        assert.equal(await page.isDisabled('#login-cancel-btn'), false);
        await checkCopy(page, 'login-banner', url, texts);

        if (lang !== 'ja') {
          await page.click('#login-cancel-btn');
          await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
          await page.waitForFunction(() => !document.getElementById('login-btn').disabled);
          return;
        }
        // The address opened elsewhere comes back and signs in.
        const state = new URL(url).searchParams.get('state');
        const signedIn = await toastCount(page);
        const callback = await fetch(`http://127.0.0.1:${port}/auth/callback?code=far&state=${encodeURIComponent(state)}`);
        assert.equal(callback.status, 200);
        await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
        assert.deepEqual(await waitForToast(page, { since: signedIn }), { text: 'アカウントを追加しました', kind: 'success' });
        assert.deepEqual((await readCards(page)).map((c) => c.key).sort(), ['k-a', 'user-far::acct-far']);
      });
    }
    // The next sign-in starts with the waiting text again, without an
    // address (read in the click's own task, before any event can come).
    await page.selectOption('#lang-select', 'en');
    assert.deepEqual(await page.evaluate(() => {
      document.getElementById('login-btn').click();
      return {
        banner: !document.getElementById('login-banner').classList.contains('hidden'),
        text: document.querySelector('#login-banner .login-text').textContent,
        link: !document.getElementById('login-link').classList.contains('hidden'),
        url: document.getElementById('login-url').textContent,
      };
    }), { banner: true, text: 'Waiting for browser sign-in… complete the login in your browser.', link: false, url: '' });
    await page.waitForSelector('#login-link:not(.hidden)');
    await page.click('#login-cancel-btn');
    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    assert.equal(issuer.exchanges.length, 1);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
    issuer.close();
  }
});

test('without a browser Download Codex shows its link to copy beside the error', async (t) => {
  const s = await session(registry([account({ account_key: 'k-a', email: 'a@example.com' })], 'k-a'), {
    harness: { args: ['--opener-fails'] },
  });
  const link = 'https://github.com/openai/codex';
  try {
    const { page } = s;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.harness.url });
    assert.equal(await page.isHidden('#download-banner'), true);
    for (const [lang, texts] of Object.entries(NO_BROWSER)) {
      await t.test(lang, async () => {
        await page.selectOption('#lang-select', lang);
        const since = await toastCount(page);
        await page.click('#download-codex-btn');
        assert.deepEqual(await waitForToast(page, { since }),
          { text: 'Could not open Codex download: Operation not supported', kind: 'error' });
        await page.waitForSelector('#download-banner:not(.hidden)');
        assert.deepEqual(await readLinkPanel(page, 'download-banner'),
          { shown: true, text: texts.download, url: link, copy: texts.copy, selectable: true });
        await checkCopy(page, 'download-banner', link, texts);
        await page.click('#download-close-btn');
        await page.waitForSelector('#download-banner.hidden', { state: 'attached' });
      });
    }
    assert.deepEqual(await s.harness.opened(3), [link, link, link]);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
