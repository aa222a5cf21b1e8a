// The filter of the page's generic lists: an item is kept when its caption holds the filter's
// text, both case folded by the locale as the palette's search folds them ("loo" keeps "Loop");
// a blank text keeps every item. The items keep their order.
import { foldCase } from "../app/palette";

export function filtered<T>(items: readonly T[], text: string, caption: (item: T) => string, locale?: string): T[] {
  const t = foldCase(text.trim(), locale);
  if (!t) return [...items];
  return items.filter((item) => foldCase(caption(item), locale).includes(t));
}

export const FilterTexts = {
  filter: "Filter",
  shown: (shown: number, all: number) => `${shown} of ${all}`,
  noMatch: "Nothing matches the filter.",
} as const;
