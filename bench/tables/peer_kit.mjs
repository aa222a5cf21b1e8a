// The peer kit's harness (its benchlib.mjs) for the tables runner's peer scripts: the kit's
// folder is BENCH_KIT, else the shared/bench beside the repository, found from this folder
// upwards.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
function findKit() {
  for (let dir = path.resolve(here, '../..'); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    const candidate = path.join(path.dirname(dir), 'shared', 'bench');
    if (existsSync(path.join(candidate, 'benchlib.mjs'))) return candidate;
  }
  throw new Error('the peer kit is not found: set BENCH_KIT');
}
export const kit = process.env.BENCH_KIT || findKit();
export const benchlib = await import(pathToFileURL(path.join(kit, 'benchlib.mjs')).href);
