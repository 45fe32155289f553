// Loopback stand-ins for the outside services the core talks to in page
// tests. Nothing here reaches beyond 127.0.0.1.
import { createServer } from 'node:http';

// A JSON service: `answer(request, body)` gives {status, body} (a body that
// is not a string is sent as JSON), or a promise of it, so a test can hold an
// answer until it lets it go. Every request is kept in `requests`.
export async function loopbackService(answer) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = await answer(req, body);
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// The ChatGPT backend's usage endpoint, answering per account id (the
// ChatGPT-Account-Id header) from `answers`: {status, body}; an id without
// an answer gets HTTP 500.
export function usageService(answers) {
  return loopbackService((req) => {
    if (!req.url.endsWith('/backend-api/wham/usage')) return { status: 404, body: { error: 'not found' } };
    return answers[req.headers['chatgpt-account-id']] || { status: 500, body: { error: 'down' } };
  });
}

// A usage answer: the 5-hour and weekly windows as percentages.
export function usageBody(primary, secondary, planType = 'plus') {
  return {
    plan_type: planType,
    rate_limit: {
      primary_window: { used_percent: primary, limit_window_seconds: 18000, reset_at: null },
      secondary_window: { used_percent: secondary, limit_window_seconds: 604800, reset_at: null },
    },
  };
}

// The share service: keeps the uploaded export and serves it back under
// `shareId`. An upload and a download first wait for `hold.upload()` and
// `hold.download()` when given (a gate's pass). Its links expire at
// `settings.expiresAt` (a time, or any text the service might send), which a
// test may change between uploads. Every upload is kept in `uploads`.
export async function shareService(shareId, hold = {}) {
  const uploads = [];
  const settings = { expiresAt: '2026-04-01T12:00:00Z' };
  let stored = null;
  const service = await loopbackService(async (req, body) => {
    if (req.method === 'POST' && req.url === '/v1/shares') {
      if (hold.upload) await hold.upload();
      uploads.push({ headers: req.headers, body });
      stored = JSON.parse(body).export;
      return {
        status: 201,
        body: {
          share_url: `https://share.example.test/share/${shareId}`,
          import_url: `https://share.example.test/v1/shares/${shareId}/export`,
          expires_at: settings.expiresAt,
        },
      };
    }
    if (req.method === 'GET' && req.url === `/v1/shares/${shareId}/export` && stored) {
      if (hold.download) await hold.download();
      return { status: 200, body: stored };
    }
    return { status: 404, body: { error: 'not found' } };
  });
  return { ...service, uploads, settings };
}

// A gate that a mock holds its answers behind until the test opens it, so
// that the test sees the page while the work runs. `reached` resolves when
// the first request waits at the gate.
export function gate() {
  let open;
  let reach;
  const opened = new Promise((resolve) => { open = resolve; });
  const reached = new Promise((resolve) => { reach = resolve; });
  return {
    opened, reached, open,
    async pass() {
      reach();
      await opened;
    },
  };
}

// A loopback port that nothing listens on at the moment it is returned.
export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
