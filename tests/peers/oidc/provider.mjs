// A local OpenID Connect provider for the sign-in tests: oauth2-mock-server over HTTPS behind a
// strict wrapper that enforces what the mock lets pass (PKCE with S256, the exact loopback
// redirect address, a known client id, one use per code and per refresh token, state and nonce)
// and misbehaves on request.
//
//   node provider.mjs <folder> <client id>[,<client id>...] [<tenant path>...]
//
// Makes its certificate for 127.0.0.1 in <folder> with the openssl command and prints its port
// on the first line. Every request is appended to <folder>/requests.log as "<method> <path>",
// the form of every grant to <folder>/grants.log as one JSON line.
// Each <tenant path> ("/internal") is one more tenant below that path, with an issuer, signing
// keys, codes and refresh tokens of its own: "https://127.0.0.1:<port>/internal/.well-known/..."
// names an issuer "https://127.0.0.1:<port>/internal". The tenant at the root is always there.
// GET /control?mode=<mode> sets the behaviour: normal, deny (the authorization ends in
// access_denied), token_error (the token endpoint answers invalid_request), no_access_token,
// wrong_aud, wrong_iss, wrong_nonce, expired, alg_none, iss_slash (id tokens), issuer_slash (the
// discovery document's issuer with a trailing "/"), token_form (the token answer form-encoded),
// pad_discovery, pad_jwks, pad_token (that answer filled up to &pad=<bytes>); on refresh grants
// only: refresh_sub (an id token for another user), refresh_aud (one more audience),
// refresh_nonce (another nonce), refresh_same_nonce (the nonce of the first sign-in).
// GET /control/stats answers {"authorize": n, "token": n}.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { OAuth2Issuer, OAuth2Service } from 'oauth2-mock-server';

const [folder, clientList, ...tenantPaths] = process.argv.slice(2);
const clients = new Set(clientList.split(','));
const cert = join(folder, 'oidc-cert.pem');
const key = join(folder, 'oidc-key.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
  '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });

let mode = 'normal';
let pad = 0;
const stats = { authorize: 0, token: 0 };
const REDIRECT = /^http:\/\/127\.0\.0\.1:[0-9]{1,5}\/$/;

function b64url(data) {
  return Buffer.from(data).toString('base64url');
}

function refuse(res, status, reason) {
  res.writeHead(status, { 'Content-Type': 'text/plain' });
  res.end(`refused: ${reason}\n`);
}

// Replaces the mock's JSON answer by what `change` makes of it: an object, sent as JSON, or a
// text, sent form-encoded.
function rewrite(res, change) {
  const end = res.end.bind(res);
  res.end = (chunk, ...rest) => {
    if (chunk === undefined || chunk === null) return end(chunk, ...rest);
    const out = change(JSON.parse(chunk.toString()));
    const [type, text] = typeof out === 'string'
      ? ['application/x-www-form-urlencoded', out] : ['application/json; charset=utf-8', JSON.stringify(out)];
    res.setHeader('Content-Type', type);
    res.setHeader('Content-Length', Buffer.byteLength(text));
    return end(text);
  };
}

// The object with a "padding" member that makes its JSON text `pad` bytes long.
function padded(object) {
  const bare = JSON.stringify({ ...object, padding: '' });
  return { ...object, padding: 'x'.repeat(Math.max(0, pad - Buffer.byteLength(bare))) };
}

function checkAuthorize(query) {
  if (!clients.has(query.get('client_id'))) return 'unknown client id';
  if (query.get('response_type') !== 'code') return 'response_type is not code';
  if (!REDIRECT.test(query.get('redirect_uri') ?? '')) return 'redirect address is not the loopback form';
  if (query.get('code_challenge_method') !== 'S256') return 'PKCE method is not S256';
  if (!/^[A-Za-z0-9_-]{43}$/.test(query.get('code_challenge') ?? '')) return 'no S256 challenge';
  if (!query.get('state')) return 'no state';
  if (!query.get('nonce')) return 'no nonce';
  const scopes = (query.get('scope') ?? '').split(' ');
  for (const needed of ['openid', 'profile', 'offline_access']) {
    if (!scopes.includes(needed)) return `scope lacks ${needed}`;
  }
  if (!query.has('login_hint')) return 'no login_hint';
  return null;
}

// One tenant below `path` ("" for the root): a code or refresh token it issued is redeemed only
// at its own token endpoint, and its id tokens carry its own issuer.
async function makeTenant(path) {
  const issuer = new OAuth2Issuer();
  await issuer.keys.generate('RS256');
  const service = new OAuth2Service(issuer);
  const codes = new Map();          // code -> what its authorization request said
  const refreshTokens = new Map();  // refresh token -> { client, username, used }

  service.on('beforeAuthorizeRedirect', (redirect, req) => {
    const query = new URL(req.url, 'https://127.0.0.1').searchParams;
    if (mode === 'deny') {
      redirect.url.searchParams.delete('code');
      redirect.url.searchParams.set('error', 'access_denied');
      redirect.url.searchParams.set('error_description', '<b>denied</b><script>alert(1)</script>');
      return;
    }
    codes.set(redirect.url.searchParams.get('code'), {
      client: query.get('client_id'),
      redirect: query.get('redirect_uri'),
      challenge: query.get('code_challenge'),
      username: query.get('login_hint') || 'ada@example.test',
      nonce: query.get('nonce'),
      used: false,
    });
  });

  function grantOf(req) {
    const body = req.body ?? {};
    if (body.grant_type === 'authorization_code') {
      const entry = codes.get(body.code);
      if (entry === undefined || entry.used) return null;
      entry.used = true;
      if (entry.client !== body.client_id || entry.redirect !== body.redirect_uri) return null;
      const challenge = createHash('sha256').update(body.code_verifier ?? '').digest('base64url');
      if (challenge !== entry.challenge) return null;
      return entry;
    }
    if (body.grant_type === 'refresh_token') {
      const entry = refreshTokens.get(body.refresh_token);
      if (entry === undefined || entry.used || entry.client !== body.client_id) return null;
      entry.used = true;
      return entry;
    }
    return null;
  }

  service.on('beforeTokenSigning', (token, req) => {
    if ('scope' in token.payload) return;  // the access token
    const body = req.body ?? {};
    const entry = body.grant_type === 'authorization_code' ? codes.get(body.code) : refreshTokens.get(body.refresh_token);
    const refresh = body.grant_type === 'refresh_token';
    const username = refresh && mode === 'refresh_sub' ? 'mallory@example.test' : entry?.username ?? 'ada@example.test';
    Object.assign(token.payload, {
      preferred_username: username,
      email: username,
      name: 'Ada Tester',
      oid: createHash('sha256').update(username).digest('hex').slice(0, 32)
        .replace(/^(.{8})(.{4})(.{4})(.{4})(.{12})$/, '$1-$2-$3-$4-$5'),
      roles: ['App.Tn.Access.Developer', 'App.Generic.Access.Level_2'],
    });
    const now = Math.floor(Date.now() / 1000);
    if (mode === 'wrong_aud') token.payload.aud = 'another-client';
    if (mode === 'wrong_iss') token.payload.iss = 'https://127.0.0.1:1';
    if (mode === 'wrong_nonce') token.payload.nonce = 'another-nonce';
    if (mode === 'iss_slash') token.payload.iss = `${issuer.url}/`;
    if (refresh && mode === 'refresh_sub') token.payload.sub = 'mallory';
    if (refresh && mode === 'refresh_aud') token.payload.aud = [token.payload.aud, 'another-client'];
    if (refresh && mode === 'refresh_nonce') token.payload.nonce = 'another-nonce';
    if (refresh && mode === 'refresh_same_nonce') token.payload.nonce = entry?.nonce;
    if (mode === 'expired') Object.assign(token.payload, { iat: now - 7200, nbf: now - 7200, exp: now - 3600 });
  });

  service.on('beforeResponse', (response, req) => {
    appendFileSync(join(folder, 'grants.log'), `${JSON.stringify(req.body ?? {})}\n`);
    const entry = grantOf(req);
    if (entry === null) {
      response.statusCode = 400;
      response.body = { error: 'invalid_grant', error_description: 'unknown, used or mismatched grant' };
      return;
    }
    if (mode === 'token_error') {
      response.statusCode = 400;
      response.body = { error: 'invalid_request', error_description: '<i>broken</i>' };
      return;
    }
    refreshTokens.set(response.body.refresh_token,
      { client: req.body.client_id, username: entry.username, nonce: entry.nonce, used: false });
    if (mode === 'no_access_token') delete response.body.access_token;
    if (mode === 'alg_none') {
      const payload = response.body.id_token.split('.')[1];
      response.body.id_token = `${b64url('{"alg":"none","typ":"JWT"}')}.${payload}.`;
    }
  });

  return { path, issuer, service };
}

const tenants = [await makeTenant('')];
for (const path of tenantPaths) {
  if (!/^(\/[A-Za-z0-9._-]+)+$/.test(path)) throw new Error(`a tenant path is "/name": ${path}`);
  tenants.push(await makeTenant(path));
}

// The tenant whose path is the longest prefix of `pathname`, and the path below it.
function tenantOf(pathname) {
  let best = tenants[0];
  for (const t of tenants) {
    if (t.path.length > best.path.length && (pathname === t.path || pathname.startsWith(`${t.path}/`))) best = t;
  }
  return [best, pathname.slice(best.path.length) || '/'];
}

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  appendFileSync(join(folder, 'requests.log'), `${req.method} ${req.url.split('?')[0]}\n`);
  const url = new URL(req.url, 'https://127.0.0.1');
  if (url.pathname === '/control') {
    mode = url.searchParams.get('mode') ?? mode;
    pad = Number(url.searchParams.get('pad') ?? 0);
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('ok\n');
    return;
  }
  if (url.pathname === '/control/stats') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(stats));
    return;
  }
  const [tenant, path] = tenantOf(url.pathname);
  // The mock serves its endpoints at the root: it sees the path below the tenant's.
  req.url = path + url.search;
  if (path === '/authorize') {
    stats.authorize += 1;
    const reason = checkAuthorize(url.searchParams);
    if (reason !== null) return refuse(res, 400, reason);
  }
  if (path === '/token') stats.token += 1;
  if (path === '/.well-known/openid-configuration' && mode === 'issuer_slash') {
    rewrite(res, (doc) => ({ ...doc, issuer: `${doc.issuer}/` }));
  }
  if (path === '/.well-known/openid-configuration' && mode === 'pad_discovery') rewrite(res, padded);
  if (path === '/jwks' && mode === 'pad_jwks') rewrite(res, padded);
  if (path === '/token' && mode === 'pad_token') rewrite(res, padded);
  if (path === '/token' && mode === 'token_form') {
    rewrite(res, (answer) => new URLSearchParams(answer).toString());
  }
  tenant.service.requestHandler(req, res);
});

server.listen(0, '127.0.0.1', () => {
  for (const t of tenants) t.issuer.url = `https://127.0.0.1:${server.address().port}${t.path}`;
  process.stdout.write(`${server.address().port}\n`);
});

// A test that aborts sends no SIGTERM; the provider must not outlive it.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 500).unref();
process.on('SIGTERM', () => process.exit(0));
