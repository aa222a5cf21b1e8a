// The peers of the tables runner's export question: G1 (loaded untimed) written as a CSV file
// by Polars writeCSV and by DuckDB COPY ... TO (FORMAT csv) on THREADS threads, timed as the
// kit times a question (the median of REPS runs after a first one), one TSV line a run on
// stdout (chk: the rows and the file's size).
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
  df = null;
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
  await con.run('DROP TABLE x');
}
