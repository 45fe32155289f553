// The provider form and the provider card's Test button against the real
// core and a loopback Responses endpoint: what is checked before any call,
// what the endpoint receives, and what each answer makes the page do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { toastCount, waitForToast } from './support/harness.mjs';
import { PASSING } from './support/mock_responses.mjs';
import { endpoint, STORED_KEY, form, sentModel, startSession, openAdd, toastPair, settled } from './support/provider_form.mjs';

test('validation comes first: each failing row calls nothing', async () => {
  const s = await startSession();
  try {
    const { page } = s;
    const ENTER_FIRST = 'Enter the endpoint URL and API key first.';
    const MODEL_REQUIRED = 'Enter the model ID for this provider.';
    const rows = [
      { kind: 'openai-compatible', url: '', key: 'sk-1', expected: ENTER_FIRST },
      { kind: 'openai-compatible', url: endpoint.url, key: '   ', expected: ENTER_FIRST },
      { kind: 'custom-responses', url: endpoint.url, key: 'sk-1', model: '  ', expected: MODEL_REQUIRED },
      { kind: 'claude-responses', url: endpoint.url, key: 'sk-1', model: '', expected: MODEL_REQUIRED },
      { kind: 'byteplus-ark', url: endpoint.url, key: 'sk-1', model: '', expected: MODEL_REQUIRED },
    ];
    const before = endpoint.requests.length;
    for (const row of rows) {
      await openAdd(page, row);
      await page.click('#api-form-test');
      assert.deepEqual((await form(page)).status, ['error', row.expected], `Test: ${JSON.stringify(row)}`);
      assert.deepEqual(await toastPair(page, () => page.click('#api-form-save')), ['error', row.expected], `Save: ${JSON.stringify(row)}`);
    }
    assert.equal(endpoint.requests.length, before);
    assert.equal(s.errors.length, 0, s.errors.join('\n'));
  } finally {
    await s.close();
  }
});

test('endpoint normalisation: the field on blur and the request the endpoint receives', async () => {
  const s = await startSession();
  try {
    const { page } = s;
    endpoint.answer(PASSING);
    const rows = [
      { typed: `  ${endpoint.url}/v1/Responses/  `, field: `${endpoint.url}/v1`, path: '/v1/responses' },
      { typed: `${endpoint.url}/v1///`, field: `${endpoint.url}/v1`, path: '/v1/responses' },
      { typed: `${endpoint.url}/gw/responses`, field: `${endpoint.url}/gw`, path: '/gw/responses' },
      // The page leaves the scheme to the core, which refuses it before sending.
      { typed: `HTTP://127.0.0.1:1/v1`, field: 'HTTP://127.0.0.1:1/v1', path: null,
        status: ['error', '✕ Enter a full endpoint URL, for example https://api.example.com/v1.'] },
      // User information names another host than the one connected to; the
      // core refuses it too, so the endpoint behind it hears nothing.
      ...[`http://[::1]@${endpoint.url.slice('http://'.length)}/v1`,
        `http://user:pass@${endpoint.url.slice('http://'.length)}/v1`].map((typed) => ({
        typed, field: typed, path: null,
        status: ['error', '✕ Enter a full endpoint URL, for example https://api.example.com/v1.'],
      })),
    ];
    for (const row of rows) {
      await openAdd(page, { key: ' sk-typed ' });
      await page.fill('#api-base-url', row.typed);
      await page.keyboard.press('Tab');
      assert.equal((await form(page)).endpoint, row.field, 'on blur');
      const before = endpoint.requests.length;
      await page.click('#api-form-test');
      await settled(page);
      assert.deepEqual((await form(page)).status, row.status
        ?? ['success', '✓ Basic Responses check passed (HTTP 200) — model: echo-model · reply: "ok"']);
      if (row.path === null) {
        assert.equal(endpoint.requests.length, before);
        continue;
      }
      assert.equal(endpoint.requests.length, before + 1);
      const seen = endpoint.requests.at(-1);
      assert.deepEqual([seen.method, seen.path, seen.headers.authorization, sentModel(seen)],
        ['POST', row.path, 'Bearer sk-typed', 'gpt-5.6-sol']);
    }
  } finally {
    await s.close();
  }
});

test('a 401 on Save asks first: Cancel keeps the form, Add Anyway adds and activates', async () => {
  const s = await startSession();
  try {
    const { page, harness } = s;
    endpoint.answer({ status: 401, json: { error: 'bad key' } });
    const AUTH = 'Authentication failed (HTTP 401). Check the API key.';
    await openAdd(page, { url: endpoint.url + '/v1', key: 'sk-rejected' });
    await page.click('#api-form-save');
    await page.waitForSelector('#modal-overlay.visible');
    assert.deepEqual(
      await page.evaluate(() => ['modal-title', 'modal-message', 'modal-confirm'].map((id) => document.getElementById(id).textContent)),
      ['Endpoint test failed', `${AUTH}\n\nAdd this API provider account anyway?`, 'Add Anyway']);
    await page.click('#modal-cancel');
    await settled(page);
    assert.deepEqual(await form(page), { hidden: false, endpoint: endpoint.url + '/v1', status: ['error', `✕ ${AUTH}`] });
    assert.equal((await harness.invoke('get_registry')).data.accounts.length, 2);

    await page.click('#api-form-save');
    await page.waitForSelector('#modal-overlay.visible');
    assert.deepEqual(await toastPair(page, () => page.click('#modal-confirm')), ['success', 'API provider account added and activated']);
    await settled(page);
    assert.equal((await form(page)).hidden, true);
    const saved = (await harness.invoke('get_registry')).data;
    const added = saved.accounts.find((a) => a.account_key === saved.active_account_key);
    assert.equal(added.provider.base_url, endpoint.url + '/v1');
    assert.equal(saved.accounts.length, 3);
  } finally {
    endpoint.answer(PASSING);
    await s.close();
  }
});

test('a native Anthropic endpoint is refused in the status line without a dialog', async () => {
  const s = await startSession();
  try {
    const { page, harness } = s;
    await page.evaluate(() => {
      window.__modalOpened = false;
      new MutationObserver(() => {
        if (document.getElementById('modal-overlay').classList.contains('visible')) window.__modalOpened = true;
      }).observe(document.getElementById('modal-overlay'), { attributes: true });
    });
    await openAdd(page, { kind: 'claude-responses', url: 'https://api.anthropic.com/v1/', key: 'sk-ant', model: 'claude-x' });
    await page.click('#api-form-save');
    await settled(page);
    assert.deepEqual((await form(page)).status,
      ['error', '✕ Codex cannot call the native Anthropic Messages API. Use a Claude gateway that exposes the Responses API.']);
    assert.equal(await page.evaluate(() => window.__modalOpened), false);
    assert.equal((await form(page)).hidden, false);
    assert.equal((await harness.invoke('get_registry')).data.accounts.length, 2);
  } finally {
    await s.close();
  }
});

test('edit mode: an empty key probes and saves with the stored key', async () => {
  const s = await startSession();
  try {
    const { page, harness, home } = s;
    endpoint.answer(PASSING);
    await page.click('.account-card[data-key="prov-a"] .edit-api-btn');
    await page.fill('#api-model', ' m-new ');
    const before = endpoint.requests.length;
    await page.click('#api-form-test');
    await settled(page);
    assert.equal((await form(page)).status[0], 'success');
    assert.deepEqual(await toastPair(page, () => page.click('#api-form-save')), ['success', 'API provider model and key updated']);
    await settled(page);
    const probes = endpoint.requests.slice(before);
    assert.deepEqual(probes.map((r) => [r.headers.authorization, sentModel(r)]),
      [[`Bearer ${STORED_KEY}`, 'm-new'], [`Bearer ${STORED_KEY}`, 'm-new']]);
    assert.equal((await form(page)).hidden, true);
    const saved = (await harness.invoke('get_registry')).data.accounts.find((a) => a.account_key === 'prov-a');
    assert.equal(saved.provider.model, 'm-new');
    const snapshot = JSON.parse(readFileSync(path.join(home, 'accounts', 'prov-a.auth.json'), 'utf8'));
    assert.equal(snapshot.OPENAI_API_KEY, STORED_KEY);
  } finally {
    await s.close();
  }
});

test('the card Test button: the stored key, then status and toast for a pass and a failure', async () => {
  const s = await startSession();
  try {
    const { page } = s;
    const cardStatus = () => page.evaluate(() => {
      const el = document.querySelector('.account-card[data-key="prov-a"] .provider-test-result');
      return el ? [el.className.replace('provider-test-result ', ''), el.textContent] : null;
    });
    const rows = [
      { answer: PASSING, status: ['success', '✓ Basic Responses check passed (HTTP 200)'] },
      { answer: { status: 500, contentType: 'text/plain', body: '  upstream\n  broke ' },
        status: ['error', '✕ Endpoint returned HTTP 500: upstream broke'] },
    ];
    for (const row of rows) {
      endpoint.answer(row.answer);
      const before = endpoint.requests.length;
      const since = await toastCount(page);
      await page.click('.account-card[data-key="prov-a"] .test-api-btn');
      await settled(page);
      assert.deepEqual(await cardStatus(), row.status);
      const { kind, text } = await waitForToast(page, { since });
      assert.deepEqual([kind, text], row.status);
      assert.equal(endpoint.requests.length, before + 1);
      const seen = endpoint.requests.at(-1);
      assert.deepEqual([seen.headers.authorization, sentModel(seen)], [`Bearer ${STORED_KEY}`, 'm-old']);
    }
  } finally {
    endpoint.answer(PASSING);
    await s.close();
  }
});

test('Enter in a field saves, Escape closes; required models are not called optional', async () => {
  const s = await startSession();
  try {
    const { page, harness } = s;
    endpoint.answer(PASSING);
    const placeholder = () => page.getAttribute('#api-model', 'placeholder');
    await openAdd(page);
    assert.equal(await placeholder(), 'optional, e.g. gpt-5.6-sol');
    for (const kind of ['byteplus-ark', 'claude-responses', 'custom-responses']) {
      await page.selectOption('#api-provider', kind);
      assert.doesNotMatch(await placeholder(), /optional/i, kind);
    }
    await page.selectOption('#lang-select', 'zh');
    assert.doesNotMatch(await placeholder(), /可选/);
    await page.selectOption('#lang-select', 'ja');
    assert.doesNotMatch(await placeholder(), /任意/);
    await page.selectOption('#lang-select', 'en');
    await page.click('.account-card[data-key="prov-a"] .edit-api-btn');
    assert.doesNotMatch(await placeholder(), /optional/i, 'edit mode of a custom provider');

    await page.focus('#api-model');
    await page.keyboard.press('Escape');
    assert.equal((await form(page)).hidden, true);

    await openAdd(page, { url: endpoint.url + '/v1', key: 'sk-enter' });
    await page.focus('#api-key');
    assert.deepEqual(await toastPair(page, () => page.keyboard.press('Enter')), ['success', 'API provider account added and activated']);
    await settled(page);
    assert.equal((await harness.invoke('get_registry')).data.accounts.length, 3);
  } finally {
    await s.close();
  }
});
