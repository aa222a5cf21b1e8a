#!/usr/bin/env node
// The peers of the tables runner's aggregation questions (agg-v1, agg-v3, agg-id1, agg-num: a
// whole G1 table reduced to single values), on the peer kit's pinned packages and timing
// harness: Polars' select (its own thread pool) and DuckDB (one process per --threads value),
// the data loaded untimed, the answers printed as the runner prints them (sum, count, median,
// standard deviation, unique count and mode; the sorted unique list of id1 as its length, first
// and last item; agg-num: sum, mean, minimum, maximum, count, median and standard deviation of
// each number column in one query; agg-sorted, agg-equal, agg-half: agg-v1's over v1 sorted, a
// constant 1 and v1 with every second row (1, 3, 5...) null, made untimed). pandas: aggregate_pandas.py. The kit's folder is BENCH_KIT
// (default: the shared/bench beside the repository or a folder above it).
//
//   node --expose-gc bench/tables/aggregate_peers.mjs --data DIR --g1 1e7 --reps 3 --threads 16
import path from 'node:path';
import { benchlib } from './peer_kit.mjs';

const { Bench, parseArgs, sizes, sci, log, fmtChk, requirePeer } = benchlib;

const a = parseArgs({ g1: '1e7', k: '100', reps: '3', threads: '16' });
const K = Math.round(Number(a.k));
const listChk = (text) => {
  const items = text.split(',');
  return `${text.length}:${items[0]}..${items[items.length - 1]}`;
};
const num = (v) => (typeof v === 'bigint' ? Number(v) : v);
// agg-num: sum, mean, minimum, maximum, count, median and standard deviation of each.
const numColumns = ['id4', 'id5', 'id6', 'v1', 'v2', 'v3'];

async function polars(file, name, n) {
  const pl = requirePeer('nodejs-polars');
  const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version, Number(process.env.POLARS_MAX_THREADS || 16), a.reps);
  const df = pl.readCSV(file);
  for (const c of ['v1', 'v3']) {
    await b.run(`agg-${c}`, name, n, () => {
      const col = pl.col(c);
      const one = df.select(col.sum().alias('s'), col.count().alias('c'), col.median().alias('m'), col.std().alias('d'), col.nUnique().alias('u'));
      const mode = df.select(col.mode().min().alias('o'));
      return [...one.row(0), mode.row(0)[0]];
    }, (r) => [1, fmtChk(r.map(num))]);
  }
  const v1 = df.getColumn('v1').toArray();
  const shapes = pl.DataFrame({
    sorted: pl.Series('sorted', [...v1].sort((x, y) => x - y), pl.Int64),
    equal: pl.Series('equal', new Array(v1.length).fill(1), pl.Int64),
    half: pl.Series('half', v1.map((v, i) => (i % 2 === 0 ? v : null)), pl.Int64),
  });
  for (const c of ['sorted', 'equal', 'half']) {
    await b.run(`agg-${c}`, name, n, () => {
      const col = pl.col(c);
      const one = shapes.select(col.sum().alias('s'), col.count().alias('c'), col.median().alias('m'), col.std().alias('d'), col.dropNulls().nUnique().alias('u'));
      const mode = shapes.select(col.dropNulls().mode().min().alias('o'));
      return [...one.row(0), mode.row(0)[0]];
    }, (r) => [1, fmtChk(r.map(num))]);
  }
  await b.run('agg-id1', name, n, () => df.getColumn('id1').unique().sort().toArray().join(','), (t) => [1, listChk(t)]);
  await b.run('agg-num', name, n, () => df.select(...numColumns.flatMap((c) => {
    const col = pl.col(c);
    return [col.sum(), col.mean(), col.min(), col.max(), col.count(), col.median(), col.std()].map((e, k) => e.alias(`${c}_${k}`));
  })).row(0), (r) => [1, fmtChk(r.map(num))]);
}

async function duckdb(file, name, n, threads) {
  const duck = requirePeer('@duckdb/node-api');
  const b = new Bench(threads === 1 ? 'duckdb-t1' : 'duckdb', requirePeer('@duckdb/node-api/package.json').version, threads, a.reps);
  const inst = await duck.DuckDBInstance.create(':memory:');
  const con = await inst.connect();
  await con.run(`SET threads=${threads}`);
  await con.run(`CREATE TABLE g AS SELECT * FROM read_csv('${file.replaceAll("'", "''")}')`);
  const row = async (sql) => (await (await con.runAndReadAll(sql)).getRows())[0];
  for (const c of ['v1', 'v3']) {
    await b.run(`agg-${c}`, name, n,
      () => row(`SELECT sum(${c})::DOUBLE, count(*), median(${c})::DOUBLE, stddev_samp(${c}), count(DISTINCT ${c}), min(m) FROM g, (SELECT mode(${c}) AS m FROM g)`),
      (r) => [1, fmtChk(r.map(num))]);
  }
  await con.run('CREATE TABLE s AS SELECT v1 AS sorted FROM g ORDER BY v1');
  await con.run('CREATE TABLE e AS SELECT 1::BIGINT AS equal FROM g');
  await con.run('CREATE TABLE h AS SELECT CASE WHEN (row_number() OVER () - 1) % 2 = 1 THEN NULL ELSE v1 END AS half FROM g');
  for (const [t, c] of [['s', 'sorted'], ['e', 'equal'], ['h', 'half']]) {
    await b.run(`agg-${c}`, name, n,
      () => row(`SELECT sum(${c})::DOUBLE, count(${c}), median(${c})::DOUBLE, stddev_samp(${c}), count(DISTINCT ${c}), min(m) FROM ${t}, (SELECT mode(${c}) AS m FROM ${t})`),
      (r) => [1, fmtChk(r.map(num))]);
  }
  await b.run('agg-id1', name, n, async () => (await row(`SELECT string_agg(DISTINCT id1, ',' ORDER BY id1) FROM g`))[0], (t) => [1, listChk(t)]);
  const numSelect = numColumns.map((c) => `sum(${c})::DOUBLE, avg(${c}), min(${c}), max(${c}), count(${c}), median(${c})::DOUBLE, stddev_samp(${c})`).join(', ');
  await b.run('agg-num', name, n, () => row(`SELECT ${numSelect} FROM g`), (r) => [1, fmtChk(r.map(num))]);
}

for (const size of sizes(a.g1)) {
  const name = `G1_${sci(size)}_${sci(K)}_0_0.csv`;
  const file = path.join(a.data, name);
  log(`aggregate peers: ${name}`);
  await polars(file, name, size);
  for (const t of String(a.threads).split(',').map(Number)) await duckdb(file, name, size, t);
}
