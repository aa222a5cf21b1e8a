// The node palette: the node kinds a module offers, by palette group. Groups enter in the
// order the kinds first name them (the locator's order) and are shown by descending priority,
// keeping that order among equal priorities (a group without one counts as 0, so "Import"
// comes first and "Export" last among the basic groups); a group's kinds by caption, each
// once. Hidden groups (service and viewer kinds; of the connection nodes' group, all but the
// connection kinds) stay out of the palette. A kind with a sub-group (a connection kind of the
// "Databases" connection group) is listed under that sub-group of its group, sub-groups by
// caption after the group's own kinds.

export interface PaletteVendor {
  readonly guid: string;
  readonly caption: string;
  // The palette group's caption; hidden groups are flagged.
  readonly group: string;
  // The group's identity (its GUID); the caption when absent.
  readonly groupKey?: string;
  readonly priority?: number;
  readonly hidden?: boolean;
  // The sub-group of the group the kind is listed under (its caption), if any.
  readonly subgroup?: string;
  // The kind of the workflow-variables node (a service kind, added from the canvas's toolbar).
  readonly variables?: boolean;
}

// The workflow-variables kind among a module's kinds, if it offers one.
export function variablesKind(vendors: readonly PaletteVendor[]): PaletteVendor | undefined {
  return vendors.find((v) => v.variables);
}

export interface PaletteGroup {
  readonly caption: string;
  readonly vendors: readonly PaletteVendor[];
  readonly subgroups?: readonly PaletteGroup[];
}

const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });

const byCaption = (x: PaletteVendor, y: PaletteVendor) => collator.compare(x.caption, y.caption) || (x.guid < y.guid ? -1 : 1);

export function buildPalette(vendors: readonly PaletteVendor[]): PaletteGroup[] {
  const groups = new Map<string, { caption: string; priority: number; vendors: Map<string, PaletteVendor>; subgroups: Map<string, Map<string, PaletteVendor>> }>();
  for (const v of vendors) {
    if (v.hidden) continue;
    const key = v.groupKey ?? v.group;
    let group = groups.get(key);
    if (!group) {
      group = { caption: v.group, priority: v.priority ?? 0, vendors: new Map(), subgroups: new Map() };
      groups.set(key, group);
    }
    let kinds = group.vendors;
    if (v.subgroup) {
      kinds = group.subgroups.get(v.subgroup) ?? new Map();
      group.subgroups.set(v.subgroup, kinds);
    }
    if (!kinds.has(v.guid)) kinds.set(v.guid, v);
  }
  // Array.prototype.sort is stable: equal priorities keep the order of first meeting.
  return [...groups.values()]
    .sort((a, b) => b.priority - a.priority)
    .map((g) => {
      const subgroups = [...g.subgroups.entries()]
        .sort(([a], [b]) => collator.compare(a, b))
        .map(([caption, kinds]) => ({ caption, vendors: [...kinds.values()].sort(byCaption) }));
      return { caption: g.caption, vendors: [...g.vendors.values()].sort(byCaption), ...(subgroups.length ? { subgroups } : {}) };
    });
}

// Every kind of a group, its sub-groups' included.
export function groupKinds(group: PaletteGroup): PaletteVendor[] {
  return [...group.vendors, ...(group.subgroups ?? []).flatMap((s) => s.vendors)];
}

// The search of the palette: a kind is found when its caption holds the search text, both
// case folded by the locale (the page's own when none is given): "loo" finds "Loop", and under
// a Turkish locale "ı" finds "I". The folded captions are made once per palette, so that a
// keystroke only compares.
export class PaletteSearch {
  private readonly folded: FoldedGroup[];

  constructor(
    readonly groups: readonly PaletteGroup[],
    private readonly locale?: string,
  ) {
    const fold = (g: PaletteGroup): FoldedGroup => ({
      caption: g.caption,
      vendors: g.vendors.map((vendor) => ({ vendor, text: foldCase(vendor.caption, locale) })),
      subgroups: (g.subgroups ?? []).map(fold),
    });
    this.folded = groups.map(fold);
  }

  // The groups with the kinds found, each in its group's order (sub-groups likewise); groups
  // without any are left out. An empty (or blank) text finds every kind.
  search(text: string): PaletteGroup[] {
    const t = foldCase(text.trim(), this.locale);
    if (!t) return [...this.groups];
    const found: PaletteGroup[] = [];
    const find = (g: FoldedGroup): PaletteGroup | null => {
      const vendors = g.vendors.filter((v) => v.text.includes(t)).map((v) => v.vendor);
      const subgroups = g.subgroups.map(find).filter((s): s is PaletteGroup => s !== null);
      if (vendors.length === 0 && subgroups.length === 0) return null;
      return { caption: g.caption, vendors, ...(subgroups.length ? { subgroups } : {}) };
    };
    for (const g of this.folded) {
      const hit = find(g);
      if (hit) found.push(hit);
    }
    return found;
  }
}

interface FoldedGroup {
  caption: string;
  vendors: { vendor: PaletteVendor; text: string }[];
  subgroups: FoldedGroup[];
}

// The text case folded by the locale; an unknown locale folds as the page's own.
export function foldCase(text: string, locale?: string): string {
  try {
    return text.toLocaleLowerCase(locale);
  } catch {
    return text.toLocaleLowerCase();
  }
}

// Filters the palette by a search text (see PaletteSearch).
export function searchPalette(groups: readonly PaletteGroup[], text: string, locale?: string): PaletteGroup[] {
  return new PaletteSearch(groups, locale).search(text);
}
