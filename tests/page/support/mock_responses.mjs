// A loopback stand-in for a provider's Responses endpoint: it records every
// request (method, path, headers, body) and answers what the test set.
import http from 'node:http';

export const PASSING = {
  status: 200,
  json: { model: 'echo-model', output: [{ type: 'message', content: [{ type: 'output_text', text: ' ok ' }] }] },
};

export async function mockResponses(initial = PASSING) {
  const requests = [];
  let answer = initial;
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const request = { method: req.method, path: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      requests.push(request);
      const a = typeof answer === 'function' ? answer(request) : answer;
      const body = a.json !== undefined ? JSON.stringify(a.json) : (a.body ?? '');
      res.writeHead(a.status, { 'Content-Type': a.contentType ?? 'application/json', Connection: 'close' });
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    answer(next) { answer = next; },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
