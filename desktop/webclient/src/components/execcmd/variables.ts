// The input variables of a program execution node as its command line refers to them: a
// variable's value takes the place of "%NAME%" when the program is started. The editor lists
// the variables that reach the node and inserts a reference where the command line's caret
// was (replacing a selected text), or at its end.

// What the command line's field had selected when it was left (start = end: the caret).
export interface CommandSelection {
  readonly start: number;
  readonly end: number;
}

// The reference to a variable in a command line.
export function variableReference(name: string): string {
  return `%${name}%`;
}

// The command line with the reference to a variable inserted, and the caret after it. Without a
// selection the reference goes at the end, after a space when the text does not end in one.
export function insertReference(text: string, name: string, selection: CommandSelection | null): { text: string; caret: number } {
  const reference = variableReference(name);
  if (!selection) {
    const gap = text.length > 0 && !/\s$/.test(text) ? " " : "";
    const next = `${text}${gap}${reference}`;
    return { text: next, caret: next.length };
  }
  const clamp = (n: number) => Math.min(Math.max(0, n), text.length);
  const start = clamp(Math.min(selection.start, selection.end));
  const end = clamp(Math.max(selection.start, selection.end));
  return { text: text.slice(0, start) + reference + text.slice(end), caret: start + reference.length };
}
