// Replays the automerge-paper trace into one peer CRDT library and prints its figures, one
// "<figure> <value>" line each: apply_per_edit, load and merge in ms, size in bytes, memory in
// MiB above the process's own baseline. Usage: node --expose-gc peers.mjs yjs|automerge|dt TRACE
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';

const [peer, tracePath] = process.argv.slice(2);
const trace = JSON.parse(gunzipSync(readFileSync(tracePath)).toString('utf8'));
const patches = [];
for (const txn of trace.txns) {
  for (const p of txn.patches) patches.push(p);
}
const rounds = peer === 'automerge' ? 1 : 3;

const now = () => performance.now();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rss = () => process.memoryUsage.rss();
const settle = () => { if (global.gc) { global.gc(); global.gc(); } };

async function library() {
  if (peer === 'yjs') {
    const Y = await import('yjs');
    return {
      replay(sample) {
        const doc = new Y.Doc();
        const text = doc.getText('text');
        patches.forEach(([pos, del, ins], i) => {
          if (del) text.delete(pos, del);
          if (ins) text.insert(pos, ins);
          if (i % 4096 === 0) sample();
        });
        return doc;
      },
      content: (doc) => doc.getText('text').toString(),
      save: (doc) => Y.encodeStateAsUpdateV2(doc),
      load(bytes) {
        const doc = new Y.Doc();
        Y.applyUpdateV2(doc, bytes);
        return doc;
      },
      merge(doc) {
        const update = Y.encodeStateAsUpdate(doc);
        const t0 = now();
        const fresh = new Y.Doc();
        Y.applyUpdate(fresh, update);
        return [now() - t0, fresh];
      },
    };
  }
  if (peer === 'automerge') {
    const A = await import('@automerge/automerge');
    return {
      replay(sample) {
        let doc = A.from({ text: '' });
        patches.forEach(([pos, del, ins], i) => {
          doc = A.change(doc, (d) => A.splice(d, ['text'], pos, del, ins));
          if (i % 4096 === 0) sample();
        });
        return doc;
      },
      content: (doc) => doc.text.toString(),
      save: (doc) => A.save(doc),
      load: (bytes) => A.load(bytes),
      merge(doc) {
        const changes = A.getAllChanges(doc);
        const t0 = now();
        const [fresh] = A.applyChanges(A.init(), changes);
        return [now() - t0, fresh];
      },
    };
  }
  const dt = (await import('diamond-types-node')).default;
  return {
    replay(sample) {
      const doc = new dt.Doc('replay');
      patches.forEach(([pos, del, ins], i) => {
        if (del) doc.del(pos, del);
        if (ins) doc.ins(pos, ins);
        if (i % 4096 === 0) sample();
      });
      return doc;
    },
    content: (doc) => doc.get(),
    save: (doc) => doc.toBytes(),
    load: (bytes) => dt.Doc.fromBytes(bytes),
    merge(doc) {
      const bytes = doc.toBytes();
      const t0 = now();
      const fresh = new dt.Doc('fresh');
      fresh.mergeBytes(bytes);
      return [now() - t0, fresh];
    },
  };
}

const lib = await library();
const apply = [], load = [], merge = [];
let size = 0, memory = 0;
for (let round = 0; round < rounds; ++round) {
  settle();
  const base = rss();
  let peak = base;
  const sample = () => { peak = Math.max(peak, rss()); };
  let t0 = now();
  const doc = lib.replay(sample);
  apply.push(now() - t0);
  sample();
  if (round === 0) memory = (peak - base) / (1024 * 1024);
  if (lib.content(doc) !== trace.endContent) throw new Error(`${peer}: final text differs`);
  const bytes = lib.save(doc);
  size = bytes.byteLength;
  t0 = now();
  const loaded = lib.load(bytes);
  const loadedText = lib.content(loaded);
  load.push(now() - t0);
  if (loadedText !== trace.endContent) throw new Error(`${peer}: loaded text differs`);
  const [ms, fresh] = lib.merge(doc);
  merge.push(ms);
  if (lib.content(fresh) !== trace.endContent) throw new Error(`${peer}: merged text differs`);
}
console.log(`apply_per_edit ${median(apply).toFixed(1)}`);
console.log(`load ${median(load).toFixed(1)}`);
console.log(`size ${size}`);
console.log(`memory ${memory.toFixed(1)}`);
console.log(`merge ${median(merge).toFixed(1)}`);
