// Add Account and New Account through the harness: the banner while the
// browser sign-in waits, its Cancel, and a sign-in that a scripted browser
// finishes against a loopback OAuth issuer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { session, account, registry, readCards } from './support/harness.mjs';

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

// The authorize URLs the harness handed to the system opener, once there
// are `count` of them.
async function openedUrls(harness, count) {
  for (let i = 0; i < 400; i += 1) {
    const urls = await (await fetch(`${harness.url}/opened`)).json();
    if (urls.length >= count) return urls;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`the opener never got ${count} URLs`);
}

const bannerShown = (page) => page.evaluate(() => !document.getElementById('login-banner').classList.contains('hidden'));
const toastShown = (page) => page.evaluate(() => {
  const toast = document.getElementById('toast');
  return toast.classList.contains('hidden') || toast.textContent === '' ? null
    : { text: toast.textContent, kind: toast.className };
});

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
    await openedUrls(s.harness, 1);
    // The page holds its buttons while the sign-in waits; Cancel stays usable.
    assert.equal(await page.isDisabled('#login-btn'), true);
    assert.equal(await page.isDisabled('#login-cancel-btn'), false);

    await page.click('#login-cancel-btn');
    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    await page.waitForFunction(() => !document.getElementById('login-btn').disabled);
    assert.equal(await toastShown(page), null);
    assert.deepEqual(calls.filter((c) => c.startsWith('login')), ['login_start', 'login_cancel']);
    assert.equal(issuer.exchanges.length, 0);
    assert.deepEqual((await readCards(page)).map((c) => c.key), ['k-a']);

    // The user declines in the browser: the sign-in fails with the issuer's word.
    await page.click('#login-btn');
    await page.waitForSelector('#login-banner:not(.hidden)');
    const [, authorize] = await openedUrls(s.harness, 2);
    const state = new URL(authorize).searchParams.get('state');
    const declined = await fetch(`http://127.0.0.1:${port}/auth/callback?error=access_denied&state=${encodeURIComponent(state)}`);
    assert.equal(declined.status, 400);
    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    await page.waitForFunction(() => {
      const toast = document.getElementById('toast');
      return toast.textContent === 'Sign-in failed: access_denied' && toast.className === 'toast error';
    });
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
    await page.click('#empty-login-btn');
    await page.waitForSelector('#login-banner:not(.hidden)');

    // The browser: open the authorize URL's redirect with a code and the state.
    const [authorize] = await openedUrls(s.harness, 1);
    const query = new URL(authorize).searchParams;
    assert.equal(query.get('redirect_uri'), `http://localhost:${port}/auth/callback`);
    const callback = await fetch(`http://127.0.0.1:${port}/auth/callback?code=page-code&state=${encodeURIComponent(query.get('state'))}`);
    assert.equal(callback.status, 200);
    assert.match(await callback.text(), /<h2>Sign-in complete<\/h2>/);

    await page.waitForSelector('#login-banner.hidden', { state: 'attached' });
    // The toast hides itself after a few seconds: catch it while it shows.
    await page.waitForFunction(() => {
      const toast = document.getElementById('toast');
      return toast.textContent === 'Account added' && toast.className === 'toast success';
    });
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
