#!/usr/bin/env node
// The DuckDB peer of the condition scan benchmark (model/control/condition_bench.cpp): the same
// 10^7 rows (a, b, c, d BIGINT; e DOUBLE with a null every 97th row) made by SQL, then
// SELECT sum(a), min(b), max(c), avg(d), count(*) - count(e). Threads: the first argument
// (default 1).
//   NODE_PATH=<folder with @duckdb/node-api> node bench/control/condition_scan_duckdb.mjs 1
// Prints the median of 5 runs in ms, the rows per second and the five answers.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { DuckDBInstance, version } = require('@duckdb/node-api');

const N = 10_000_000;
const RUNS = 5;
const threads = process.argv[2] || '1';
const inst = await DuckDBInstance.create(':memory:', { threads });
const con = await inst.connect();
await con.run(`CREATE TABLE t AS SELECT i % 1000 AS a, (i * 7919) % 100003 AS b,
  (i * 104729) % 1000003 AS c, i % 9973 AS d,
  CASE WHEN i % 97 = 0 THEN NULL ELSE (i % 10007) / 8.0 END::DOUBLE AS e
  FROM range(${N}) r(i)`);
const sql = 'SELECT sum(a), min(b), max(c), avg(d), count(*) - count(e) FROM t';
const times = [];
let answer;
for (let r = 0; r < RUNS; ++r) {
  const start = process.hrtime.bigint();
  answer = (await con.runAndReadAll(sql)).getRows()[0];
  times.push(Number(process.hrtime.bigint() - start) / 1e9);
}
times.sort((x, y) => x - y);
const median = times[Math.floor(RUNS / 2)];
const ver = typeof version === 'function' ? version() : String(version);
console.log(`duckdb ${ver} t${threads}\t${(median * 1e3).toFixed(1)} ms\t${(N / median).toExponential(3)} rows/s\t${answer.map(String).join(', ')}`);
