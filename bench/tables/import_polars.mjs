// Polars readCSV of kit files, timed as the kit's bench_polars.mjs times its import question
// (cold: the file dropped from the page cache first; warm: the median of REPS runs), without
// the kit runner's group-by questions. One TSV line a measurement on stdout.
//   node --expose-gc bench/tables/import_polars.mjs DATA_DIR REPS FILE...
import { benchlib } from './peer_kit.mjs';

const { Bench, join, fileSize, countRows, requirePeer } = benchlib;
const pl = requirePeer('nodejs-polars');
const [data, reps, ...files] = process.argv.slice(2);
const b = new Bench('polars', requirePeer('nodejs-polars/package.json').version,
  Number(process.env.POLARS_MAX_THREADS || 16), Number(reps));
const types = (df) => df.dtypes.map((t) => String(t).replace(/^DataType\((.*)\)$/, '$1')).join(',');
for (const name of files) {
  const file = join(data, name);
  await b.run('import', name, countRows(file), () => pl.readCSV(file),
    (df) => [df.height, types(df)], { coldFile: file, nbytes: fileSize(file) });
}
