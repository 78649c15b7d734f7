#!/usr/bin/env node
// Builds a TUF repository for the update tests with @tufjs/models and Ed25519 keys from
// node:crypto. The repository's state (keys, roles, versions, targets) lives in
// DIR/state.json, so a test can change the repository step by step:
//
//   node repo.js DIR '[{"op": "init"}, {"op": "target", "path": "a/b", "text": "..."}, ...]'
//
// The repository is served from DIR/served ("metadata" and "targets"); DIR/root.json is the
// root a client starts from. Operations:
//   init        {consistent (false), expires}       keys root1 timestamp1 snapshot1 targets1, all v1
//   key         {name}                              a new Ed25519 key
//   role        {role, keys, threshold (1)}         the role's keys in the next root
//   root        {signers (old and new root keys), version, expires}
//                                                   the next root, signed by `signers`
//   target      {path, text | file | size}          a target file (not written when its path is
//                                                   unsafe); `remove: true` drops it
//   publish     {roles (targets snapshot timestamp), sign {role: keys}, versions {role: n},
//                expires {role: date}, snapshot_version, snapshot_hash ("wrong"),
//                pad {role: bytes} (the served document filled up with blanks to that length),
//                lengths {role: n} (the length the role above states for it)}
//   tamper      {path, text | append}               changes a served target, not its metadata
//   save / restore {tag}                            copies of DIR/served
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Metadata, Root, Timestamp, Snapshot, Targets, Key, MetaFile, TargetFile, Signature } =
  require('@tufjs/models');
const { canonicalize } = require('@tufjs/canonical-json');

const dir = process.argv[2];
const ops = JSON.parse(process.argv[3]);
const stateFile = path.join(dir, 'state.json');
const served = path.join(dir, 'served');
let state = fs.existsSync(stateFile) ? JSON.parse(fs.readFileSync(stateFile, 'utf8')) : null;

const YEAR = 365 * 24 * 3600 * 1000;
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

function newKey(name) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
  // Key ids are opaque to clients; the conventional one is the hash of the key's canonical form.
  const keyJson = { keytype: 'ed25519', scheme: 'ed25519', keyval: { public: raw } };
  const keyid = crypto.createHash('sha256').update(canonicalize(keyJson)).digest('hex');
  state.keys[name] = { keyid, public: raw, private: privateKey.export({ format: 'pem', type: 'pkcs8' }) };
}

function tufKey(name) {
  const k = state.keys[name];
  return new Key({ keyID: k.keyid, keyType: 'ed25519', scheme: 'ed25519', keyVal: { public: k.public } });
}

function sign(metadata, names) {
  for (const name of names) {
    const k = state.keys[name];
    metadata.sign((data) => new Signature({
      keyID: k.keyid,
      sig: crypto.sign(null, data, crypto.createPrivateKey(k.private)).toString('hex'),
    }), true);
  }
}

function write(relative, text) {
  const file = path.join(served, relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function metaFor(bytes, version, length) {
  return new MetaFile({
    version,
    length: length ?? bytes.length,
    hashes: { sha256: crypto.createHash('sha256').update(bytes).digest('hex') },
  });
}

function safe(p) {
  return p.length > 0 && !p.startsWith('/') && !/[\\:\0]/.test(p) &&
    p.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

function buildRoot(version, expires) {
  const root = new Root({
    version, specVersion: '1.0.31', expires, consistentSnapshot: state.consistent,
  });
  for (const [role, r] of Object.entries(state.roles)) {
    // Role objects come with the root; add keys in order.
    root.roles[role].keyIDs.length = 0;
    root.roles[role].threshold = r.threshold;
    for (const name of r.keys) root.addKey(tufKey(name), role);
  }
  return root;
}

function writeRoot(metadata) {
  const text = JSON.stringify(metadata.toJSON());
  write(`metadata/${metadata.signed.version}.root.json`, text);
  write('metadata/root.json', text);
  return text;
}

function publish(op) {
  const roles = op.roles || ['targets', 'snapshot', 'timestamp'];
  const signers = (role) => (op.sign && op.sign[role]) || state.roles[role].keys;
  const expires = (role) => (op.expires && op.expires[role]) || state.expires;
  // JSON allows trailing blanks: the document stays valid and signed, only longer.
  const padded = (text, role) => (op.pad && op.pad[role] ? text.padEnd(op.pad[role], ' ') : text);
  const stated = (role) => op.lengths && op.lengths[role];
  const version = (role) => {
    if (op.versions && op.versions[role] !== undefined) state.versions[role] = op.versions[role];
    else state.versions[role] += 1;
    return state.versions[role];
  };
  if (roles.includes('targets')) {
    const targets = new Targets({ version: version('targets'), specVersion: '1.0.31', expires: expires('targets') });
    for (const [p, b64] of Object.entries(state.targets)) {
      const bytes = Buffer.from(b64, 'base64');
      targets.addTarget(new TargetFile({
        path: p, length: bytes.length,
        hashes: { sha256: crypto.createHash('sha256').update(bytes).digest('hex') },
      }));
      if (!safe(p)) continue;
      const { dir: d, base } = path.posix.parse(p);
      const hash = crypto.createHash('sha256').update(bytes).digest('hex');
      write(path.posix.join('targets', d, state.consistent ? `${hash}.${base}` : base), bytes);
    }
    const md = new Metadata(targets);
    sign(md, signers('targets'));
    const text = padded(JSON.stringify(md.toJSON()), 'targets');
    write(state.consistent ? `metadata/${state.versions.targets}.targets.json` : 'metadata/targets.json', text);
    state.targetsText = text;
  }
  if (roles.includes('snapshot')) {
    const t = Buffer.from(state.targetsText);
    const snapshot = new Snapshot({
      version: version('snapshot'), specVersion: '1.0.31', expires: expires('snapshot'),
      meta: { 'targets.json': metaFor(t, state.versions.targets, stated('targets')) },
    });
    const md = new Metadata(snapshot);
    sign(md, signers('snapshot'));
    const text = padded(JSON.stringify(md.toJSON()), 'snapshot');
    write(state.consistent ? `metadata/${state.versions.snapshot}.snapshot.json` : 'metadata/snapshot.json', text);
    state.snapshotText = text;
  }
  if (roles.includes('timestamp')) {
    const s = Buffer.from(state.snapshotText);
    const meta = metaFor(s, op.snapshot_version ?? state.versions.snapshot, stated('snapshot'));
    if (op.snapshot_hash === 'wrong') meta.hashes.sha256 = '00'.repeat(32);
    const timestamp = new Timestamp({
      version: version('timestamp'), specVersion: '1.0.31', expires: expires('timestamp'), snapshotMeta: meta,
    });
    const md = new Metadata(timestamp);
    sign(md, signers('timestamp'));
    write('metadata/timestamp.json', JSON.stringify(md.toJSON()));
  }
}

for (const op of ops) {
  switch (op.op) {
    case 'init': {
      state = {
        keys: {}, roles: {}, targets: {}, consistent: op.consistent ?? false,
        versions: { root: 1, targets: 0, snapshot: 0, timestamp: 0 },
        expires: op.expires || iso(Date.now() + YEAR),
      };
      for (const role of ['root', 'timestamp', 'snapshot', 'targets']) {
        newKey(`${role}1`);
        state.roles[role] = { keys: [`${role}1`], threshold: 1 };
      }
      const md = new Metadata(buildRoot(1, state.expires));
      sign(md, ['root1']);
      fs.writeFileSync(path.join(dir, 'root.json'), writeRoot(md));
      state.rootKeys = ['root1'];
      publish({});
      break;
    }
    case 'key': newKey(op.name); break;
    case 'role': state.roles[op.role] = { keys: op.keys, threshold: op.threshold ?? 1 }; break;
    case 'root': {
      const next = op.version ?? state.versions.root + 1;
      const md = new Metadata(buildRoot(next, op.expires || state.expires));
      sign(md, op.signers || [...new Set([...state.rootKeys, ...state.roles.root.keys])]);
      writeRoot(md);
      state.versions.root = next;
      state.rootKeys = state.roles.root.keys;
      break;
    }
    case 'target':
      if (op.remove) delete state.targets[op.path];
      else {
        const bytes = op.text !== undefined ? Buffer.from(op.text)
          : op.file !== undefined ? fs.readFileSync(op.file) : crypto.randomBytes(op.size);
        state.targets[op.path] = bytes.toString('base64');
      }
      break;
    case 'publish': publish(op); break;
    case 'tamper': {
      const original = Buffer.from(state.targets[op.path], 'base64');
      const hash = crypto.createHash('sha256').update(original).digest('hex');
      const { dir: d, base } = path.posix.parse(op.path);
      const bytes = op.append !== undefined ? Buffer.concat([original, Buffer.from(op.append)]) : Buffer.from(op.text);
      write(path.posix.join('targets', d, state.consistent ? `${hash}.${base}` : base), bytes);
      break;
    }
    case 'save': fs.cpSync(served, path.join(dir, `saved-${op.tag}`), { recursive: true }); break;
    case 'restore':
      fs.rmSync(served, { recursive: true, force: true });
      fs.cpSync(path.join(dir, `saved-${op.tag}`), served, { recursive: true });
      break;
    default: throw new Error(`unknown operation ${op.op}`);
  }
}
fs.writeFileSync(stateFile, JSON.stringify(state));
