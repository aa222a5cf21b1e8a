#!/usr/bin/env node
// The peers of the tables runner's sort questions (--only sort), on the peer kit's pinned
// packages and timing harness: "sort" is the kit's (G1's v3 ascending into a new column), and
// sort-sorted, sort-reversed, sort-equal and sort-half the same over v3 ascending, descending, a
// constant 1.0 and v3 with every second row (1, 3, 5...) null, made untimed; nulls first, as
// the runner orders them. Polars: Series.sort() (its own thread pool); DuckDB: CREATE TEMP
// TABLE ... ORDER BY (one process per --threads value). The answer is the rows and the first,
// middle and last value. The kit's folder is BENCH_KIT (default: the shared/bench beside the
// repository or a folder above it).
//
//   node --expose-gc bench/tables/sort_peers.mjs --data DIR --g1 1e5,1e6,1e7 --reps 3 --threads 16
import path from 'node:path';
import { benchlib } from './peer_kit.mjs';

const { Bench, parseArgs, sizes, sci, log, fmtChk, requirePeer } = benchlib;

const a = parseArgs({ g1: '1e7', k: '100', reps: '3', threads: '16' });
const K = Math.round(Number(a.k));
const shapes = ['sorted', 'reversed', 'equal', 'half'];

async function polars(file, name, n) {
  const pl = requirePeer('nodejs-polars');
  const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version,
    Number(process.env.POLARS_MAX_THREADS || 16), a.reps);
  const v3 = pl.readCSV(file).getColumn('v3');
  const chk = (s) => [s.length, fmtChk([s.get(0), s.get(Math.floor(s.length / 2)), s.get(s.length - 1)])];
  await b.run('sort', name, n, () => v3.sort(), chk);
  const values = v3.toArray();
  const sorted = Float64Array.from(values).sort();
  const columns = {
    sorted: pl.Series('sorted', sorted, pl.Float64),
    reversed: pl.Series('reversed', Float64Array.from(sorted).reverse(), pl.Float64),
    equal: pl.Series('equal', new Float64Array(n).fill(1), pl.Float64),
    half: pl.Series('half', values.map((v, i) => (i % 2 === 0 ? v : null)), pl.Float64),
  };
  for (const shape of shapes) {
    const s = columns[shape];
    await b.run(`sort-${shape}`, name, n, () => s.sort({ nullsLast: false }), chk);
  }
}

async function duckdb(file, name, n, threads) {
  const duck = requirePeer('@duckdb/node-api');
  const b = new Bench(threads === 1 ? 'duckdb-t1' : 'duckdb',
    requirePeer('@duckdb/node-api/package.json').version, threads, a.reps);
  const inst = await duck.DuckDBInstance.create(':memory:');
  const con = await inst.connect();
  await con.run(`SET threads=${threads}`);
  await con.run(`CREATE TABLE x AS SELECT v3 FROM read_csv('${file.replaceAll("'", "''")}')`);
  // The shapes in row order (insertion order is kept), as the runner makes them.
  await con.run(`CREATE TABLE shapes AS
    WITH o AS (SELECT v3, row_number() OVER () - 1 AS r FROM x),
         s AS (SELECT v3 AS v, row_number() OVER (ORDER BY v3) - 1 AS k FROM x)
    SELECT up.v AS sorted, down.v AS reversed, 1.0::DOUBLE AS equal,
      CASE WHEN o.r % 2 = 1 THEN NULL ELSE o.v3 END AS half
    FROM o JOIN s up ON up.k = o.r JOIN s down ON down.k = ${n - 1} - o.r ORDER BY o.r`);
  const one = async (sql) => (await (await con.runAndReadAll(sql)).getRows())[0][0];
  const question = async (q, table, column) => {
    await b.run(q, name, n,
      async () => {
        await con.run(`CREATE OR REPLACE TEMP TABLE s AS SELECT ${column} FROM ${table} ORDER BY ${column} NULLS FIRST`);
        return one('SELECT count(*) FROM s');
      },
      async (cnt) => [Number(cnt), fmtChk([await one(`SELECT ${column} FROM s LIMIT 1`),
        await one(`SELECT ${column} FROM s LIMIT 1 OFFSET ${Math.floor(Number(cnt) / 2)}`),
        await one(`SELECT ${column} FROM s LIMIT 1 OFFSET ${Number(cnt) - 1}`)])]);
    await con.run('DROP TABLE s');
  };
  await question('sort', 'x', 'v3');
  for (const shape of shapes) await question(`sort-${shape}`, 'shapes', shape);
}

for (const size of sizes(a.g1)) {
  const name = `G1_${sci(size)}_${sci(K)}_0_0.csv`;
  const file = path.join(a.data, name);
  log(`sort peers: ${name}`);
  await polars(file, name, size);
  for (const t of String(a.threads).split(',').map(Number)) await duckdb(file, name, size, t);
}
