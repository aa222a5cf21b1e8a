// The editor of one value, by its kind and form (formats.ts): a field takes its text when it
// is left or Enter is pressed, and writes only a changed value; a check, combo, radio, slider,
// picker or a number's arrows take the value at once. A text that stands for no value is reported (fail) and
// nothing is taken. A password field never shows the server's value: it starts empty and only
// a typed one is taken.
import "@blueprintjs/core/lib/css/blueprint.css";
import "@blueprintjs/datetime/lib/css/blueprint-datetime.css";
import "./propedit.css";

import { Button, Checkbox, HTMLSelect, InputGroup, Menu, MenuItem, NumericInput, Popover, Radio, RadioGroup, Slider } from "@blueprintjs/core";
import { Suspense, lazy, useEffect, useRef, useState } from "react";

import {
  type EditorForm,
  type EditorValue,
  EditorTexts,
  type ValueKind,
  arrowStep,
  editedValue,
  formatEditorValue,
  movedStep,
  NumberSteps,
  steppedValue,
} from "./formats";

export const PropertyEditorTexts = {
  passwordUnchanged: "Type to set a new one",
  passwordGiven: "A new one is given",
  choose: "Choose a value",
  pick: "Pick",
} as const;

export interface PropertyEditorProps {
  readonly kind: ValueKind;
  // A read-only value's own kind (how it is shown).
  readonly shownAs?: ValueKind;
  readonly form: EditorForm;
  // The value shown (null: none read, or a secret).
  readonly value: EditorValue | null;
  // The captions of an enumeration's values by ordinal; the choices of a combo of numbers or texts.
  readonly options?: readonly string[];
  // A variant's data type (TQZDataType).
  readonly dataType?: number;
  // A slider's range and step.
  readonly min?: number;
  readonly max?: number;
  readonly step?: number;
  // A trigger's action, told the field's text (a dialog presets it): the text it gives is taken
  // as if typed (null: nothing).
  onTrigger?(current?: string): Promise<string | null>;
  // The editor's accessible name (the property's caption).
  readonly label: string;
  readonly disabled?: boolean;
  // A new value.
  commit(value: EditorValue): void;
  // A text that stands for no value, with what is wrong with it.
  fail(error: string): void;
}

// The date and time pickers, loaded when one is first opened: their package works out every
// time zone's offset as it loads (a tenth of a second at the page's start).
const DateTimePicker = lazy(() => import("./DateTimePicker"));

// A field's text, taken when it is left or Enter is pressed.
function useFieldText(props: PropertyEditorProps) {
  const { kind, form, value, options, dataType, commit, fail } = props;
  const shownText = formatEditorValue(kind, value, form);
  const [text, setShownText] = useState(shownText);
  // The text as last typed or set: a field left before it has been drawn again takes that one.
  const latest = useRef(shownText);
  const setText = (t: string) => {
    latest.current = t;
    setShownText(t);
  };
  // Typed and not yet taken: a value read meanwhile (the field's first reading arriving late)
  // does not overwrite it.
  const typing = useRef(false);
  // The field follows the value shown (the server's again after a refusal, say).
  useEffect(() => {
    if (!typing.current) setText(shownText);
  }, [shownText]);
  const type = (t: string) => {
    typing.current = true;
    setText(t);
  };
  const take = (t: string = latest.current) => {
    typing.current = false;
    const r = editedValue(kind, t, value, { form, options, dataType });
    if (r === null) return;
    if ("error" in r) fail(r.error);
    else commit(r.value);
  };
  return { text, setText, type, take };
}

// A number's field: its text is taken when left, as a field's; its arrows (the buttons, and
// the Up and Down keys, with Shift the major step and with Alt a float's minor one) step the
// value exactly (an integer of any size, a float to its places) and take it at once.
function NumberField(props: PropertyEditorProps & { kind: "integer" | "float" }) {
  const { kind, label, disabled, fail } = props;
  const { text, setText, type, take } = useFieldText(props);
  const stepBy = (step: number | null) => {
    if (step === null) return;
    const r = steppedValue(kind, text, step);
    if ("error" in r) {
      fail(r.error);
      return;
    }
    const t = formatEditorValue(kind, r.value);
    setText(t);
    take(t);
  };
  const steps = NumberSteps[kind];
  return (
    <NumericInput
      size="small"
      fill
      value={text}
      aria-label={label}
      disabled={disabled}
      allowNumericCharactersOnly={false}
      stepSize={steps.step}
      minorStepSize={steps.minor}
      majorStepSize={steps.major}
      onValueChange={(_n, t) => type(t)}
      // The field's own arithmetic rounds to the minor step's places: only its step is kept
      // (a text that is no number is refused as when it is left).
      onButtonClick={(n) => stepBy(Number.isNaN(Number(text)) ? 1 : movedStep(kind, Number(text), n))}
      onKeyDownCapture={(e) => {
        if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
        e.preventDefault();
        e.stopPropagation();
        stepBy(arrowStep(kind, e.key === "ArrowUp" ? 1 : -1, { shift: e.shiftKey, alt: e.altKey }));
      }}
      onBlur={() => take()}
      onKeyDown={(e) => {
        if (e.key === "Enter") take();
      }}
    />
  );
}

// A field whose text is taken when left.
function TextField(props: PropertyEditorProps) {
  const { kind, form, value, options, label, disabled, fail, onTrigger, commit } = props;
  const { text, setText, type, take } = useFieldText(props);
  let right: React.JSX.Element | undefined;
  if (form === "combo" && options && options.length > 0)
    right = (
      <Popover
        placement="bottom-end"
        content={
          <Menu>
            {options.map((o) => (
              <MenuItem
                key={o}
                text={o}
                onClick={() => {
                  setText(o);
                  take(o);
                }}
              />
            ))}
          </Menu>
        }
      >
        <Button variant="minimal" size="small" icon="caret-down" aria-label={PropertyEditorTexts.choose} disabled={disabled} />
      </Popover>
    );
  else if (form === "trigger" && onTrigger)
    right = (
      <Button
        variant="minimal"
        size="small"
        text="…"
        aria-label={PropertyEditorTexts.pick}
        disabled={disabled}
        onClick={() =>
          void onTrigger(text).then((t) => {
            if (t === null) return;
            setText(t);
            take(t);
          }, (e: unknown) => fail(e instanceof Error ? e.message : String(e)))
        }
      />
    );
  else if (kind === "datetime")
    right = (
      <Popover
        placement="bottom-end"
        content={
          <Suspense fallback={null}>
            <DateTimePicker
              form={form}
              value={typeof value === "number" ? value : null}
              commit={(v) => {
                setText(formatEditorValue(kind, v, form));
                commit(v);
              }}
            />
          </Suspense>
        }
      >
        <Button variant="minimal" size="small" icon={form === "time" ? "time" : "calendar"} aria-label={PropertyEditorTexts.pick} disabled={disabled} />
      </Popover>
    );
  return (
    <InputGroup
      size="small"
      value={text}
      aria-label={label}
      disabled={disabled}
      rightElement={right}
      onValueChange={type}
      onBlur={() => take()}
      onKeyDown={(e) => {
        if (e.key === "Enter") take();
      }}
    />
  );
}

// A secret: never filled with what the server holds; a typed one is taken when the field is left.
function PasswordField({ label, disabled, commit, value }: PropertyEditorProps) {
  const [text, setShownText] = useState("");
  // The text as last typed: a field left before it has been drawn again takes that one.
  const latest = useRef("");
  const setText = (t: string) => {
    latest.current = t;
    setShownText(t);
  };
  const [given, setGiven] = useState(false);
  // Typed and not yet taken: a value read meanwhile does not wipe it.
  const typing = useRef(false);
  // A value shown again (after a write, or another node) starts the field afresh.
  useEffect(() => {
    if (typing.current) return;
    setText("");
    setGiven(false);
  }, [value]);
  const type = (t: string) => {
    typing.current = true;
    setText(t);
  };
  const take = () => {
    typing.current = false;
    const text = latest.current;
    if (text === "") return;
    commit(text);
    setText("");
    setGiven(true);
  };
  return (
    <InputGroup
      size="small"
      type="password"
      autoComplete="new-password"
      value={text}
      aria-label={label}
      disabled={disabled}
      placeholder={given ? PropertyEditorTexts.passwordGiven : PropertyEditorTexts.passwordUnchanged}
      onValueChange={type}
      onBlur={take}
      onKeyDown={(e) => {
        if (e.key === "Enter") take();
      }}
    />
  );
}

function ChoiceEditor({ kind, form, value, options, label, disabled, commit }: PropertyEditorProps) {
  // A Boolean's choices are True and False; an enumeration's its captions by ordinal.
  const choices = kind === "boolean" ? [EditorTexts.true, EditorTexts.false] : (options ?? []);
  // No value yet (the server's not read) selects no choice: the first would show as if it were
  // the value.
  const selected = value === null ? "" : kind === "boolean" ? (value ? "0" : "1") : String(Number(value));
  const take = (index: string) => commit(kind === "boolean" ? index === "0" : Number(index));
  if (form === "radio")
    return (
      <RadioGroup inline selectedValue={selected} disabled={disabled} onChange={(e) => take(e.currentTarget.value)} aria-label={label}>
        {choices.map((c, i) => (
          <Radio key={i} value={String(i)} label={c} />
        ))}
      </RadioGroup>
    );
  return (
    <HTMLSelect
      value={selected}
      disabled={disabled}
      aria-label={label}
      onChange={(e) => take(e.currentTarget.value)}
      options={choices.map((c, i) => ({ value: String(i), label: c }))}
    />
  );
}

function SliderEditor({ kind, value, min = 0, max = 100, step, label, disabled, commit }: PropertyEditorProps) {
  const n = value === null ? min : Number(value);
  const [shown, setShown] = useState(n);
  useEffect(() => setShown(n), [n]);
  return (
    <Slider
      min={min}
      max={max}
      stepSize={step ?? (kind === "integer" ? 1 : (max - min) / 100)}
      labelStepSize={max - min}
      value={shown}
      disabled={disabled}
      handleHtmlProps={{ "aria-label": label }}
      onChange={setShown}
      onRelease={(v) => commit(kind === "integer" ? BigInt(Math.round(v)) : v)}
    />
  );
}

export function PropertyEditor(props: PropertyEditorProps) {
  const { kind, form, value, disabled, commit, label } = props;
  if (kind === "readonly") return <span className="prop-readonly">{formatEditorValue(props.shownAs ?? "string", value, form)}</span>;
  if (kind === "boolean" && form === "check")
    return <Checkbox checked={value === true} disabled={disabled} aria-label={label} onChange={(e) => commit(e.currentTarget.checked)} />;
  if ((kind === "boolean" || kind === "enum") && (form === "combo" || form === "radio")) return <ChoiceEditor {...props} />;
  if ((kind === "integer" || kind === "float") && form === "slider") return <SliderEditor {...props} />;
  if (kind === "string" && form === "password") return <PasswordField {...props} />;
  if ((kind === "integer" || kind === "float") && form === "field") return <NumberField {...props} kind={kind} />;
  return <TextField {...props} />;
}
