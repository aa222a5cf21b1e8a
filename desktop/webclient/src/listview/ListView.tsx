// The page's generic list: items by icon and caption, each opened by a click, with a filter
// field over their captions when there is more than one.
import { Icon, NonIdealState } from "@blueprintjs/core";
import type { IconName } from "@blueprintjs/icons";
import { useState } from "react";

import { FilterField } from "../filtersview/FilterField";
import { FilterTexts, filtered } from "../filtersview/filters";

// From this many items on the list offers its filter.
export const FilterFrom = 2;

export function ListView<T>({
  items,
  keyOf,
  caption,
  icon,
  onOpen,
  className,
}: {
  items: readonly T[];
  keyOf(item: T): string;
  caption(item: T): string;
  icon(item: T): IconName;
  onOpen(item: T): void;
  className?: string;
}) {
  const [text, setText] = useState("");
  const offered = items.length >= FilterFrom;
  const shown = offered ? filtered(items, text, caption) : items;
  return (
    <div className={`list-view ${className ?? ""}`}>
      {offered && <FilterField text={text} onChange={setText} shown={shown.length} all={items.length} />}
      {shown.length > 0 ? (
        <ul className="list-view-items">
          {shown.map((item) => (
            <li key={keyOf(item)}>
              <button type="button" className="list-view-item" onClick={() => onOpen(item)}>
                <Icon icon={icon(item)} /> {caption(item)}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <NonIdealState icon="filter" description={FilterTexts.noMatch} />
      )}
    </div>
  );
}
