#!/usr/bin/env node
// The DuckDB peer of the computed-column benchmark (model/engines/dataset_engine_bench.cpp):
// a table t of one BIGINT column a = 0 ... 10^7 - 1, the computed column `SELECT a + 1`
// materialised as a temp table, and the same summed (`SELECT sum(a1) FROM (SELECT a + 1 AS a1
// FROM t)`; the C++ benchmark sums what its readers give).
//
//     cd bench/engines && npm ci && node duckdb_plus_one.mjs [rows] [threads]
//
// Prints one line per measurement: what was timed, the rows, the threads, the median of the
// runs in ms and the time per row in ns. Threads default to 1; pass the core count for a
// parallel run.
import { DuckDBInstance, version } from '@duckdb/node-api';

const RUNS = 5;
const rows = Math.round(Number(process.argv[2] ?? 1e7));
const threads = Math.round(Number(process.argv[3] ?? 1));

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const con = await instance.connect();
const one = async (sql) => (await con.runAndReadAll(sql)).getRows()[0][0];

await con.run(`CREATE TABLE t AS SELECT range::BIGINT AS a FROM range(${rows})`);
const expected = BigInt(rows) * BigInt(rows + 1) / 2n;  // the sum of a + 1
const sumSql = 'SELECT sum(a1) FROM (SELECT a + 1 AS a1 FROM t)';
const got = BigInt(await one(sumSql));
if (got !== expected) throw new Error(`sum of a + 1 is ${got}, expected ${expected}`);

async function medianSeconds(work) {
  await work();  // warm-up
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const start = process.hrtime.bigint();
    await work();
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((x, y) => x - y);
  return times[Math.floor(times.length / 2)];
}

const ver = typeof version === 'function' ? version() : String(version);
console.log(`# duckdb ${ver}, ${rows} rows, ${threads} threads, median of ${RUNS}`);
const cases = [
  ['SELECT a + 1', async () => {
    await con.run('CREATE OR REPLACE TEMP TABLE ans AS SELECT a + 1 AS a1 FROM t');
  }],
  ['SELECT sum(a + 1)', () => one(sumSql)],
];
for (const [name, work] of cases) {
  const s = await medianSeconds(work);
  console.log(`${name}\t${rows}\t${threads}\t${(s * 1e3).toFixed(1)} ms\t${(s * 1e9 / rows).toFixed(2)} ns/row`);
}
