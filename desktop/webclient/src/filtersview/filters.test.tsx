import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { FilterFrom, ListView } from "../listview/ListView";
import { FilterTexts, filtered } from "./filters";

const kinds = ["Loop", "Program Execution", "Row Filter", "Sort", "Column Union", "Replace (variables)", "İstanbul", "Indeks"];

describe("the filter of a list", () => {
  it.each([
    ["a blank text keeps every item", "  ", undefined, kinds],
    ["a part of a caption, case folded", "LOO", undefined, ["Loop"]],
    ["a part inside captions, in the list's order", "o", undefined, ["Loop", "Program Execution", "Row Filter", "Sort", "Column Union"]],
    ["blanks around the text are not looked for", " sort ", undefined, ["Sort"]],
    ["blanks inside it are", "n u", undefined, ["Column Union"]],
    ["signs are taken as they are", "(var", undefined, ["Replace (variables)"]],
    ["nothing found keeps nothing", "zz", undefined, []],
    // Under a Turkish locale "I" folds to a dotless "ı", and "İ" to "i".
    ["the locale's folding: Turkish dotted capital", "ista", "tr", ["İstanbul"]],
    ["the locale's folding: Turkish dotless capital", "ındeks", "tr", ["Indeks"]],
  ] as [string, string, string | undefined, string[]][])("%s", (_, text, locale, kept) => {
    expect(filtered(kinds, text, (k) => k, locale)).toEqual(kept);
  });
});

describe("the generic list", () => {
  const list = (n: number) =>
    renderToStaticMarkup(<ListView items={kinds.slice(0, n)} keyOf={(k) => k} caption={(k) => k} icon={() => "cube"} onOpen={() => {}} />);
  it.each([
    [FilterFrom - 1, false],
    [FilterFrom, true],
  ])("of %i items offers its filter: %s", (n, offered) => {
    const html = list(n);
    expect(html.includes(`aria-label="${FilterTexts.filter}"`)).toBe(offered);
    expect(html.match(/class="list-view-item"/g)?.length).toBe(n);
  });
});
