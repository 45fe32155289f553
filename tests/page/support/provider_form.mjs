// What the provider form's page tests share: a loopback Responses endpoint
// (one per test file, closed after its tests), a fixture with one provider
// account whose key is stored, and the form as a test reads and fills it.
import { after } from 'node:test';
import { session, account, registry, toastOf } from './harness.mjs';
import { mockResponses } from './mock_responses.mjs';

export const endpoint = await mockResponses();
after(() => endpoint.close());

export const STORED_KEY = 'sk-stored-1';
export const providerAccount = (fields = {}) => account({
  account_key: 'prov-a', email: '127.0.0.1', auth_mode: 'provider', alias: 'gw', last_used_at: 1,
  provider: { id: 'gw', base_url: endpoint.url + '/v1', model: 'm-old', model_reasoning_effort: null },
  ...fields,
});
export const WITH_PROVIDER = {
  fixture: registry([account({ account_key: 'k-a', email: 'a@example.com', last_used_at: 2 }), providerAccount()], 'k-a'),
  home: { snapshots: { 'prov-a.auth.json': { OPENAI_API_KEY: STORED_KEY } } },
};

export function startSession(options = {}) {
  const base = options.fixture ? options : WITH_PROVIDER;
  return session(base.fixture, { home: base.home, ...options });
}

export const form = (page) => page.evaluate(() => {
  const status = document.getElementById('api-test-status');
  return {
    hidden: document.getElementById('api-form').classList.contains('hidden'),
    endpoint: document.getElementById('api-base-url').value,
    status: status.classList.contains('hidden') ? null : [status.className.replace('api-test-status ', ''), status.textContent],
  };
});

export async function openAdd(page, { kind = 'openai-compatible', url = '', key = '', model = null } = {}) {
  if (!(await form(page)).hidden) await page.click('#api-form-cancel');
  await page.click('#add-api-btn');
  await page.selectOption('#api-provider', kind);
  await page.fill('#api-base-url', url);
  await page.fill('#api-key', key);
  if (model !== null) await page.fill('#api-model', model);
}

// Runs an action and gives the first toast it showed as [kind, text].
export async function toastPair(page, action) {
  const { kind, text } = await toastOf(page, action);
  return [kind, text];
}

export async function settled(page) {
  await page.waitForFunction(() => !window.trellickPage.state.busy);
}

export const sentModel = (request) => JSON.parse(request.body).model;
