// The separators of composite captions (the captions of a column's ancestors joined before its
// own) that the XML import offers, and with it every editor that joins captions the same way
// (the tree-to-table node's).
export interface SeparatorChoice {
  readonly value: string;
  readonly label: string;
}

export const CompositeSeparators: readonly SeparatorChoice[] = [
  { value: ".", label: ". (dot)" },
  { value: "|", label: "|" },
  { value: " ", label: "(space)" },
  { value: "-", label: "-" },
  { value: "_", label: "_" },
];

// The choices shown for a node whose separator is current: the list, and the current one after
// it when a stored setting holds another (shown as it is, so that opening the editor changes
// nothing).
export function separatorChoices(current: string): readonly SeparatorChoice[] {
  if (CompositeSeparators.some((c) => c.value === current)) return CompositeSeparators;
  return [...CompositeSeparators, { value: current, label: current === "" ? "(none)" : `"${current}"` }];
}
