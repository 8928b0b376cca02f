// A plain static file server on 127.0.0.1 for the browser tests: files of one folder, their
// content types, and no other header (no cross-origin isolation).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const usual = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.json': 'application/json',
};

// Serves root; resolves to { url, close() } once it listens. types: content types by file
// extension in place of the usual ones, as other hosts serve them (null: not found).
export function serve(root, types = {}) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    // A folder's address (ending in /) is its index.html, as any static host serves it.
    const file = join(root, path, path.endsWith('/') || path.endsWith(sep) ? 'index.html' : '');
    if (!file.startsWith(normalize(root) + sep) && file !== normalize(root)) {
      res.writeHead(403).end();
      return;
    }
    const type = extname(file) in types ? types[extname(file)] : usual[extname(file)];
    try {
      if (type === null) throw new Error('not served');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': type ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}
