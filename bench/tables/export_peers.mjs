// The peers of the tables runner's export questions: G1 (loaded untimed) written as a CSV file
// by Polars writeCSV and by DuckDB COPY ... TO (FORMAT csv) on THREADS threads ("export"), and
// the same for a table of G1's id4 and two date-time columns made of its numbers as the runner
// makes them ("export-dates": the day 2020-01-01 + id6 mod 3650, the moment 2020-01-01 +
// id4 * 30 + id5 days + v3 * 864 seconds, whole seconds), and for G1 with a "," behind every
// id's "id" ("id,001": every text qualified, "export-qualified"), timed as the kit times a
// question (the median of REPS runs after a first one), one TSV line a run on stdout (chk: the
// rows and the file's size).
//   node --expose-gc bench/tables/export_peers.mjs DATA_DIR REPS THREADS SIZE...   (SIZE: 1e7)
import fs from 'node:fs';
import { benchlib } from './peer_kit.mjs';

const { Bench, join, sci, fileSize, requirePeer } = benchlib;
const [data, reps, threads, ...sizes] = process.argv.slice(2);
const name = (n) => `G1_${sci(n)}_1e2_0_0.csv`;
const target = (tool, n) => join(data, `peer_export_${tool}_${sci(n)}.csv`);

const pl = requirePeer('nodejs-polars');
const polars = new Bench('polars', requirePeer('nodejs-polars/package.json').version,
  Number(process.env.POLARS_MAX_THREADS || threads), Number(reps));
for (const s of sizes) {
  const n = Number(s);
  let df = pl.readCSV(join(data, name(n)));
  const file = target('polars', n);
  await polars.run('export', name(n), n, () => df.writeCSV(file),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  let qualified = df.withColumns(
    ...['id1', 'id2', 'id3'].map((c) => pl.col(c).str.replace('^id', 'id,')));
  await polars.run('export-qualified', name(n), n, () => qualified.writeCSV(file),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  qualified = null;
  let dates = df.select(
    pl.col('id4'),
    pl.col('id6').modulo(3650).add(18262).cast(pl.Int32).cast(pl.Date).alias('day'),
    pl.col('id4').mul(30).add(pl.col('id5')).cast(pl.Int64).mul(86400000)
      .add(pl.col('v3').mul(864).round(0).cast(pl.Int64).mul(1000)).add(1577836800000)
      .cast(pl.Datetime('ms')).alias('at'));
  df = null;
  await polars.run('export-dates', name(n), n,
    () => dates.writeCSV(file, { datetimeFormat: '%Y-%m-%d %H:%M:%S' }),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  dates = null;
}

const { DuckDBInstance, version } = requirePeer('@duckdb/node-api');
const inst = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const con = await inst.connect();
const duckdb = new Bench('duckdb', version().replace(/^v/, ''), Number(threads), Number(reps));
for (const s of sizes) {
  const n = Number(s);
  await con.run(`CREATE OR REPLACE TABLE x AS SELECT * FROM read_csv('${join(data, name(n))}')`);
  const file = target('duckdb', n);
  await duckdb.run('export', name(n), n, () => con.run(`COPY x TO '${file}' (FORMAT csv, HEADER)`),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  await con.run(`CREATE OR REPLACE TABLE q AS SELECT * REPLACE (
    regexp_replace(id1, '^id', 'id,') AS id1, regexp_replace(id2, '^id', 'id,') AS id2,
    regexp_replace(id3, '^id', 'id,') AS id3) FROM x`);
  await duckdb.run('export-qualified', name(n), n,
    () => con.run(`COPY q TO '${file}' (FORMAT csv, HEADER)`),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  await con.run('DROP TABLE q');
  await con.run(`CREATE OR REPLACE TABLE d AS SELECT id4,
    DATE '2020-01-01' + CAST(id6 % 3650 AS INTEGER) AS day,
    TIMESTAMP '2020-01-01' + to_seconds(CAST((id4 * 30 + id5) * 86400 + round(v3 * 864) AS BIGINT))
      AS at FROM x`);
  await con.run('DROP TABLE x');
  await duckdb.run('export-dates', name(n), n,
    () => con.run(`COPY d TO '${file}' (FORMAT csv, HEADER)`),
    () => [n, String(fileSize(file))], { nbytes: null });
  fs.rmSync(file, { force: true });
  await con.run('DROP TABLE d');
}
