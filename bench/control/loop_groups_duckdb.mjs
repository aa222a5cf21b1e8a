#!/usr/bin/env node
// The DuckDB peer of the grouping by unique values of the loop benchmark
// (model/control/loop_bench.cpp, BM_GroupByUnique*): the group number of every row, groups in
// ascending key order, as dense_rank() OVER (ORDER BY key) materialised in a temporary table,
// on 10^6 and 10^7 rows of an integer key of 10^5 values and a string key of 1,000 values
// ("key10000" .. "key10999", plain VARCHAR) made by SQL. Threads: the first argument (default 1).
//   cd bench/engines && npm ci && cd ../control
//   NODE_PATH=../engines/node_modules node loop_groups_duckdb.mjs 1
// Prints one line per measurement: tool, question, rows, the median of 3 runs in ms, rows per
// second and the number of groups.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.resolve(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { DuckDBInstance, version } = require('@duckdb/node-api');

const RUNS = 3;
const threads = process.argv[2] || '1';
const inst = await DuckDBInstance.create(':memory:', { threads });
const con = await inst.connect();
const ver = typeof version === 'function' ? version() : String(version);

for (const rows of [1_000_000, 10_000_000]) {
  await con.run('DROP TABLE IF EXISTS t');
  await con.run(`CREATE TABLE t AS SELECT (hash(r) % 100000)::BIGINT AS i,
    'key' || (10000 + hash(r * 7 + 1) % 1000)::VARCHAR AS s FROM range(${rows}) x(r)`);
  for (const column of ['i', 's']) {
    const times = [];
    let groups = 0;
    for (let k = 0; k < RUNS; ++k) {
      await con.run('DROP TABLE IF EXISTS ans');
      const start = process.hrtime.bigint();
      await con.run(`CREATE TEMP TABLE ans AS
        SELECT dense_rank() OVER (ORDER BY ${column}) AS g FROM t`);
      times.push(Number(process.hrtime.bigint() - start) / 1e9);
      groups = Number((await con.runAndReadAll('SELECT max(g) FROM ans')).getRows()[0][0]);
    }
    times.sort((x, y) => x - y);
    const median = times[Math.floor(RUNS / 2)];
    console.log(`duckdb ${ver} t${threads}\tdense_rank ${column}\t${rows}\t` +
      `${(median * 1e3).toFixed(1)} ms\t${(rows / median).toExponential(3)} rows/s\t${groups} groups`);
  }
}
