// The names the variables union gives its output variables: in input order, a name an earlier
// variable holds gets "_" and the lowest free number from 1 (x, x_1, x_2); a name that ends in
// "_" and digits counts on from them.
export function unionNames(inputs: readonly (readonly string[])[]): string[] {
  const taken = new Set<string>();
  const out: string[] = [];
  for (const names of inputs) {
    for (const name of names) {
      let next = name;
      if (taken.has(next.toLowerCase())) {
        const m = /^(.*)_(\d+)$/.exec(name);
        const base = m ? m[1]! : name;
        let n = m ? Number(m[2]) + 1 : 1;
        while (taken.has(`${base}_${n}`.toLowerCase())) ++n;
        next = `${base}_${n}`;
      }
      taken.add(next.toLowerCase());
      out.push(next);
    }
  }
  return out;
}
