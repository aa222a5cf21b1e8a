#!/usr/bin/env node
// The peers of the tables runner's join questions on the shapes of J1 x (join_shapes.py) and of
// its union question, on the peer kit's pinned packages and timing harness, the data loaded
// untimed (id4, id5, id6 as Categorical or ENUM, as the kit's join scripts load them):
//   j1, j2  the kit's inner joins of x with small on id1 and with medium on id2 (null keys match
//           nothing); checksum: the sums of v1 and v2
//   union   x three times one after another and a full scan of the numeric columns: Polars'
//           concat (not rechunked) and DuckDB's UNION ALL; checksum: the rows and the sums of
//           id1, id2, id3 and v1
//   e1, e2  the left joins of x (the kit's) with small on id1 and with medium on id2, the
//           enrichment node's equivalent; checksum: the sums of v1 and v2
// Polars' threads: POLARS_MAX_THREADS (one process per count); DuckDB: one instance per
// --threads value. The kit's folder is BENCH_KIT (default: the shared/bench beside the
// repository or a folder above it).
//
//   node --expose-gc bench/tables/join_peers.mjs --data DIR --j1 1e7 --shapes ,nulls5,half \
//     --union 1e7 --enrich 1e7 --reps 3 --peers polars,duckdb --threads 1,2,16
import path from 'node:path';
import { existsSync } from 'node:fs';
import { benchlib } from './peer_kit.mjs';

const { Bench, parseArgs, sizes, sci, log, fmtChk, j1Files, requirePeer } = benchlib;

const a = parseArgs({ j1: '1e7', shapes: ',nulls5,half', union: '1e7', enrich: '', reps: '3', peers: 'polars,duckdb', threads: '16' });
const peers = String(a.peers).split(',');
const shapes = String(a.shapes).split(',');
const xName = (N, shape) => `J1_${sci(N)}_NA_0_0${shape ? `-${shape}` : ''}.csv`;
const num = (v) => (typeof v === 'bigint' ? Number(v) : v);

async function polars() {
  const pl = requirePeer('nodejs-polars');
  const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version, Number(process.env.POLARS_MAX_THREADS || 16), a.reps);
  const cat = (df, cols) => df.withColumns(...cols.map((c) => pl.col(c).cast(pl.Categorical)));
  const sum = (df, c) => {
    const s = df.getColumn(c);
    return (s.dtype.equals(pl.Float64) ? s : s.cast(pl.Int64)).sum();
  };
  const jchk = (ans) => [ans.height, fmtChk([sum(ans, 'v1'), sum(ans, 'v2')])];
  for (const N of sizes(a.j1)) {
    const f = j1Files(N);
    const small = cat(pl.readCSV(path.join(a.data, f.small)), ['id4']);
    const medium = cat(pl.readCSV(path.join(a.data, f.medium)), ['id4', 'id5']);
    for (const shape of shapes) {
      const name = xName(N, shape);
      if (!existsSync(path.join(a.data, name))) continue;
      log(`polars: ${name}`);
      const x = cat(pl.readCSV(path.join(a.data, name)), ['id4', 'id5', 'id6']);
      await b.run('j1', name, N, () => x.join(small, { on: 'id1', how: 'inner' }), jchk);
      await b.run('j2', name, N, () => x.join(medium, { on: 'id2', how: 'inner' }), jchk);
    }
  }
  for (const N of sizes(a.enrich)) {
    const f = j1Files(N);
    const small = cat(pl.readCSV(path.join(a.data, f.small)), ['id4']);
    const medium = cat(pl.readCSV(path.join(a.data, f.medium)), ['id4', 'id5']);
    const name = xName(N, '');
    log(`polars enrich: ${name}`);
    const x = cat(pl.readCSV(path.join(a.data, name)), ['id4', 'id5', 'id6']);
    await b.run('e1', name, N, () => x.join(small, { on: 'id1', how: 'left' }), jchk);
    await b.run('e2', name, N, () => x.join(medium, { on: 'id2', how: 'left' }), jchk);
  }
  for (const N of sizes(a.union)) {
    const name = xName(N, '');
    log(`polars union: ${name}`);
    const x = cat(pl.readCSV(path.join(a.data, name)), ['id4', 'id5', 'id6']);
    await b.run('union', name, N, () => pl.concat([x, x, x], { rechunk: false, how: 'vertical' }).select(
      pl.len().alias('n'), ...['id1', 'id2', 'id3'].map((c) => pl.col(c).cast(pl.Float64).sum().alias(c)), pl.col('v1').sum()).row(0),
    (r) => [num(r[0]), fmtChk(r.slice(1).map(num))]);
  }
}

async function duckdb(threads) {
  const duck = requirePeer('@duckdb/node-api');
  const b = new Bench('duckdb', requirePeer('@duckdb/node-api/package.json').version, threads, a.reps);
  const inst = await duck.DuckDBInstance.create(':memory:');
  const con = await inst.connect();
  await con.run(`SET threads=${threads}`);
  const run = (sql) => con.run(sql);
  const rows = async (sql) => (await con.runAndReadAll(sql)).getRows();
  const lit = (file) => `'${file.replaceAll("'", "''")}'`;
  const question = (q, data, n, sql, chkSql) => b.run(q, data, n,
    async () => { await run(`CREATE OR REPLACE TEMP TABLE ans AS ${sql}`); return (await rows('SELECT count(*) FROM ans'))[0][0]; },
    async (cnt) => [Number(cnt), fmtChk((await rows(chkSql))[0].map(num))]);
  // x as the kit's join script loads it: the ids INT64, id4 and id5 as ENUM, id6 VARCHAR
  const loadX = async (file) => {
    await run('DROP TABLE IF EXISTS x');
    await run(`CREATE TABLE x AS SELECT id1::INT64 AS id1, id2::INT64 AS id2, id3::INT64 AS id3,
      id4::id4ENUM AS id4, id5::id5ENUM AS id5, id6::VARCHAR AS id6, v1::DOUBLE AS v1 FROM read_csv(${lit(file)})`);
  };
  for (const N of [...new Set([...sizes(a.j1), ...sizes(a.union), ...sizes(a.enrich)])]) {
    const f = j1Files(N);
    await run(`CREATE OR REPLACE TABLE small_csv AS SELECT * FROM read_csv(${lit(path.join(a.data, f.small))})`);
    await run(`CREATE OR REPLACE TABLE medium_csv AS SELECT * FROM read_csv(${lit(path.join(a.data, f.medium))})`);
    await run(`CREATE OR REPLACE TABLE x_csv AS SELECT * FROM read_csv(${lit(path.join(a.data, f.x))})`);
    await run('DROP TABLE IF EXISTS small'); await run('DROP TABLE IF EXISTS medium'); await run('DROP TABLE IF EXISTS x');
    await run('DROP TYPE IF EXISTS id4ENUM'); await run('DROP TYPE IF EXISTS id5ENUM');
    await run(`CREATE TYPE id4ENUM AS ENUM (SELECT DISTINCT id4 FROM (SELECT id4 FROM x_csv UNION ALL
      SELECT id4 FROM small_csv UNION ALL SELECT id4 FROM medium_csv) WHERE id4 IS NOT NULL ORDER BY 1)`);
    await run(`CREATE TYPE id5ENUM AS ENUM (SELECT DISTINCT id5 FROM (SELECT id5 FROM x_csv UNION ALL
      SELECT id5 FROM medium_csv) WHERE id5 IS NOT NULL ORDER BY 1)`);
    await run('CREATE TABLE small AS SELECT id1::INT64 AS id1, id4::id4ENUM AS id4, v2::DOUBLE AS v2 FROM small_csv');
    await run(`CREATE TABLE medium AS SELECT id1::INT64 AS id1, id2::INT64 AS id2, id4::id4ENUM AS id4,
      id5::id5ENUM AS id5, v2::DOUBLE AS v2 FROM medium_csv`);
    await run('DROP TABLE x_csv'); await run('DROP TABLE small_csv'); await run('DROP TABLE medium_csv');
    if (sizes(a.j1).includes(N)) {
      for (const shape of shapes) {
        const name = xName(N, shape);
        if (!existsSync(path.join(a.data, name))) continue;
        log(`duckdb t${threads}: ${name}`);
        await loadX(path.join(a.data, name));
        const jchk = 'SELECT sum(v1), sum(v2) FROM ans';
        await question('j1', name, N, 'SELECT x.*, small.id4 AS small_id4, v2 FROM x JOIN small USING (id1)', jchk);
        await question('j2', name, N, `SELECT x.*, medium.id1 AS medium_id1, medium.id4 AS medium_id4,
          medium.id5 AS medium_id5, v2 FROM x JOIN medium USING (id2)`, jchk);
        await run('DROP TABLE IF EXISTS ans');
      }
    }
    if (sizes(a.enrich).includes(N)) {
      const name = xName(N, '');
      log(`duckdb t${threads} enrich: ${name}`);
      await loadX(path.join(a.data, name));
      const jchk = 'SELECT sum(v1), sum(v2) FROM ans';
      await question('e1', name, N, 'SELECT x.*, small.id4 AS small_id4, v2 FROM x LEFT JOIN small USING (id1)', jchk);
      await question('e2', name, N, `SELECT x.*, medium.id1 AS medium_id1, medium.id4 AS medium_id4,
        medium.id5 AS medium_id5, v2 FROM x LEFT JOIN medium USING (id2)`, jchk);
      await run('DROP TABLE IF EXISTS ans');
    }
    if (sizes(a.union).includes(N)) {
      const name = xName(N, '');
      log(`duckdb t${threads} union: ${name}`);
      await loadX(path.join(a.data, name));
      await b.run('union', name, N, async () => (await rows(`SELECT count(*), sum(id1)::DOUBLE, sum(id2)::DOUBLE,
        sum(id3)::DOUBLE, sum(v1) FROM (SELECT * FROM x UNION ALL SELECT * FROM x UNION ALL SELECT * FROM x)`))[0],
      (r) => [Number(r[0]), fmtChk(r.slice(1).map(num))]);
    }
  }
}

if (peers.includes('polars')) await polars();
if (peers.includes('duckdb')) for (const t of String(a.threads).split(',').map(Number)) await duckdb(t);
