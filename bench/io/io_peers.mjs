#!/usr/bin/env node
// The peers of the native data file's benchmark on the kit's G1 rows (loaded untimed): Polars
// writeIPC and its IPC read (scanIPC, uncompressed and lz4) and DuckDB COPY ... TO/FROM parquet (uncompressed and
// lz4), printed as the kit's TSV lines (mb_per_s: the file's bytes per second, chk: its size).
// Usage: BENCH_KIT=../shared/bench node --expose-gc io_peers.mjs --data DIR --g1 1e7 --reps 3
//        --dir FOLDER --peers polars,duckdb [--threads 16]
import path from 'node:path';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

const kit = process.env.BENCH_KIT || '/work/shared/bench';
const lib = await import(pathToFileURL(path.join(kit, 'benchlib.mjs')).href);
const { Bench, parseArgs, sizes, sci, log, join, fileSize, cpus, requirePeer } = lib;

const a = parseArgs({ g1: '1e7', k: '100', reps: '3', dir: '/tmp', peers: 'polars,duckdb', threads: String(cpus()) });
const peers = a.peers.split(',');
const K = Math.round(Number(a.k));

if (peers.includes('polars')) {
  const pl = requirePeer('nodejs-polars');
  const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version, Number(process.env.POLARS_MAX_THREADS || cpus()), a.reps);
  for (const N of sizes(a.g1)) {
    const name = `G1_${sci(N)}_${sci(K)}_0_0.csv`;
    log(`polars: ${name}`);
    let df = pl.readCSV(join(a.data, name));
    for (const c of ['uncompressed', 'lz4']) {
      const file = join(a.dir, `G1_${sci(N)}_${c}.arrow`);
      await b.run(`write-${c === 'lz4' ? 'lz4' : 'none'}`, `G1_${sci(N)}`, N, () => df.writeIPC(file, { compression: c }),
        () => [N, `size=${fileSize(file)}`], { nbytes: null });
      const size = fileSize(file);
      // nodejs-polars 0.25.2's readIPC refuses its own writeIPC files ("InvalidFooter"): the
      // file is read through scanIPC, which reads them.
      await b.run(`read-${c === 'lz4' ? 'lz4' : 'none'}`, `G1_${sci(N)}`, N, () => pl.scanIPC(file).collectSync(),
        (r) => [r.height, `size=${size}`], { nbytes: size });
      fs.rmSync(file, { force: true });
    }
    df = null;
  }
}

if (peers.includes('duckdb')) {
  const { DuckDBInstance, version } = requirePeer('@duckdb/node-api');
  const threads = Number(a.threads);
  const inst = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const con = await inst.connect();
  const run = (sql) => con.run(sql);
  const one = async (sql) => (await con.runAndReadAll(sql)).getRows()[0][0];
  const b = new Bench('duckdb', version().replace(/^v/, ''), threads, a.reps);
  for (const N of sizes(a.g1)) {
    const name = `G1_${sci(N)}_${sci(K)}_0_0.csv`;
    log(`duckdb t${threads}: ${name}`);
    await run(`CREATE OR REPLACE TABLE x AS SELECT * FROM read_csv('${join(a.data, name)}')`);
    for (const c of ['uncompressed', 'lz4']) {
      const file = join(a.dir, `G1_${sci(N)}_${c}.parquet`);
      await b.run(`write-${c === 'lz4' ? 'lz4' : 'none'}`, `G1_${sci(N)}`, N,
        () => run(`COPY x TO '${file}' (FORMAT parquet, COMPRESSION ${c})`), () => [N, `size=${fileSize(file)}`]);
      const size = fileSize(file);
      await b.run(`read-${c === 'lz4' ? 'lz4' : 'none'}`, `G1_${sci(N)}`, N,
        () => run(`CREATE OR REPLACE TABLE y AS SELECT * FROM read_parquet('${file}')`),
        async () => [Number(await one('SELECT count(*) FROM y')), `size=${size}`], { nbytes: size });
      await run('DROP TABLE y');
      fs.rmSync(file, { force: true });
    }
    await run('DROP TABLE x');
  }
}
