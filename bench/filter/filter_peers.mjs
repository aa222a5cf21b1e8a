#!/usr/bin/env node
// The peers of the row filter's and the replacement's benchmark on the kit's G1 rows (loaded
// untimed, id strings as imported, an all-null float column n added): the same questions as
// filter_runner, printed as the kit's TSV lines.
//   filter       Polars: the row index of lazy filter(...) with str.contains("(?i)ID000004");
//                DuckDB: CREATE TEMP TABLE ans AS SELECT rowid ... WHERE ... ILIKE '%ID000004%'
//   filter-null  the same on n;  filter-pass  v3 >= 0
//   replace      Polars: col("id3").replace(old, new) of the 1,000 pairs; DuckDB: a LEFT JOIN
//                on a 1,000-row table with coalesce, materialised
// Usage: BENCH_KIT=../shared/bench node --expose-gc filter_peers.mjs --data DIR --g1 1e7
//        --reps 3 --peers polars,duckdb [--threads 16]  (Polars' threads: POLARS_MAX_THREADS)
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const kit = process.env.BENCH_KIT || '/work/shared/bench';
const lib = await import(pathToFileURL(path.join(kit, 'benchlib.mjs')).href);
const { Bench, parseArgs, sizes, sci, log, join, cpus, requirePeer } = lib;

const a = parseArgs({ g1: '1e7', k: '100', reps: '3', peers: 'polars,duckdb', threads: String(cpus()) });
const peers = a.peers.split(',');
const K = Math.round(Number(a.k));
const keys = [], values = [];
for (let k = 1; k <= 1000; k++) {
  const digits = String(k * 97).padStart(10, '0');
  keys.push(`id${digits}`);
  values.push(`r${digits}`);
}
const num = (v) => Number(v.toPrecision(9)).toString();

if (peers.includes('polars')) {
  const pl = requirePeer('nodejs-polars');
  const threads = Number(process.env.POLARS_MAX_THREADS || cpus());
  const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version, threads, a.reps);
  for (const N of sizes(a.g1)) {
    const name = `G1_${sci(N)}_${sci(K)}_0_0.csv`;
    log(`polars t${threads}: ${name}`);
    let df = pl.readCSV(join(a.data, name)).withColumn(pl.lit(null).cast(pl.Float64).alias('n')).withRowIndex('r');
    const main = (c, other, list) => pl.col(c).gtEq(20).and(pl.col(c).ltEq(60))
      .and(pl.col('id3').str.contains('(?i)ID000004')).or(pl.col(other).isIn(list));
    const cases = [
      ['filter', main('v3', 'id4', [1, 2, 3])],
      ['filter-null', main('n', 'n', [1.0, 2.0, 3.0])],
      ['filter-pass', pl.col('v3').gtEq(0)],
    ];
    for (const [q, expr] of cases) {
      await b.run(q, `G1_${sci(N)}`, N, () => df.lazy().filter(expr).select('r').collectSync(), (ans) => {
        const v3 = df.filter(expr).getColumn('v3');
        return [ans.height, `${ans.height};${num(v3.length ? v3.sum() : 0)}`];
      });
    }
    await b.run('replace', `G1_${sci(N)}`, N,
      () => df.select(pl.col('id3').replace(keys, values).alias('id3')),
      (ans) => [ans.height, `${ans.filter(pl.col('id3').str.startsWith('r')).height};${ans.height}`]);
    df = null;
  }
}

if (peers.includes('duckdb')) {
  const { DuckDBInstance, version } = requirePeer('@duckdb/node-api');
  const threads = Number(a.threads);
  const inst = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const con = await inst.connect();
  const run = (sql) => con.run(sql);
  const row = async (sql) => (await con.runAndReadAll(sql)).getRows()[0];
  const b = new Bench('duckdb', version().replace(/^v/, ''), threads, a.reps);
  await run('CREATE OR REPLACE TABLE m (k VARCHAR, v VARCHAR)');
  await run(`INSERT INTO m VALUES ${keys.map((k, i) => `('${k}', '${values[i]}')`).join(', ')}`);
  for (const N of sizes(a.g1)) {
    const name = `G1_${sci(N)}_${sci(K)}_0_0.csv`;
    log(`duckdb t${threads}: ${name}`);
    await run(`CREATE OR REPLACE TABLE x AS SELECT *, CAST(NULL AS DOUBLE) AS n FROM read_csv('${join(a.data, name)}')`);
    const main = (c, other, list) =>
      `(${c} BETWEEN 20 AND 60 AND id3 ILIKE '%ID000004%') OR ${other} IN (${list})`;
    const cases = [
      ['filter', main('v3', 'id4', '1, 2, 3')],
      ['filter-null', main('n', 'n', '1.0, 2.0, 3.0')],
      ['filter-pass', 'v3 >= 0'],
    ];
    for (const [q, where] of cases) {
      await b.run(q, `G1_${sci(N)}`, N, () => run(`CREATE OR REPLACE TEMP TABLE ans AS SELECT rowid AS r FROM x WHERE ${where}`),
        async () => {
          const [count, sum] = await row(`SELECT count(*), coalesce(sum(v3), 0) FROM x WHERE ${where}`);
          return [Number(count), `${Number(count)};${num(Number(sum))}`];
        });
    }
    await b.run('replace', `G1_${sci(N)}`, N,
      () => run('CREATE OR REPLACE TEMP TABLE ans AS SELECT coalesce(m.v, x.id3) AS id3 FROM x LEFT JOIN m ON x.id3 = m.k'),
      async () => {
        const [replaced, count] = await row("SELECT count(*) FILTER (WHERE id3 LIKE 'r%'), count(*) FROM ans");
        return [Number(count), `${Number(replaced)};${Number(count)}`];
      });
    await run('DROP TABLE IF EXISTS ans');
    await run('DROP TABLE x');
  }
}
