// The filter field of a generic list: the text typed, and how many of the list's items it
// keeps while it filters.
import { InputGroup, Tag } from "@blueprintjs/core";

import { FilterTexts } from "./filters";

export function FilterField({ text, onChange, shown, all }: { text: string; onChange(text: string): void; shown: number; all: number }) {
  return (
    <InputGroup
      className="list-filter"
      size="small"
      leftIcon="filter"
      placeholder={FilterTexts.filter}
      aria-label={FilterTexts.filter}
      value={text}
      onValueChange={(v) => onChange(v)}
      rightElement={text.trim() ? <Tag minimal className="list-filter-count">{FilterTexts.shown(shown, all)}</Tag> : undefined}
    />
  );
}
