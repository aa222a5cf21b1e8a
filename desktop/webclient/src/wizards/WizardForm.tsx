// The wizard's form: its steps in a multi-step dialog (Back, Next, Finish on the last step,
// Cancel). Finish applies the kept changes and closes the form when the server took them all;
// a refused change keeps the form open with the server's text under its field. Cancel, the
// close button and Escape never apply: with changes kept they ask first whether to drop them
// (and then write back what was written before Finish). A step whose check of the settings is
// under way or refused holds the form: its Next, and Finish, are not offered meanwhile.
import "./wizards.css";

import { Callout, DialogStep, MultistepDialog } from "@blueprintjs/core";
import { useEffect, useReducer, useRef, useState } from "react";

import { DropChangesAlert } from "../app/DropChangesAlert";
import { type WizardScope, type WizardStep, WizardTexts } from "./wizard";

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function WizardForm({
  title,
  steps,
  scope,
  onClose,
}: {
  title: string;
  steps: readonly WizardStep[];
  scope: WizardScope;
  // The form is done (applied: the changes went to the server).
  onClose(applied: boolean): void;
}) {
  const { session } = scope;
  const [, heard] = useReducer((n: number) => n + 1, 0);
  useEffect(() => session.subscribe(() => heard()), [session]);
  const [asking, setAsking] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [applied, setApplied] = useState(false);
  const formRef = useRef<HTMLDivElement>(null);

  // A field being edited gives up its text first (it is kept when it stands for a value).
  const leaveField = () => {
    const active = document.activeElement;
    if (active instanceof HTMLElement && active.closest(".wizard-form")) active.blur();
  };
  const requestClose = () => {
    leaveField();
    if (session.dirty) setAsking(true);
    else onClose(applied);
  };
  const finish = () => {
    leaveField();
    setApplying(true);
    setError(null);
    session.apply().then(
      (all) => {
        setApplying(false);
        setApplied(true);
        if (all) onClose(true);
      },
      (e: unknown) => {
        setApplying(false);
        setError(message(e));
      },
    );
  };
  // Escape pressed outside any field (the page's focus left on the page itself) closes the
  // topmost form as the dialog's own Escape does.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || asking) return;
      const active = document.activeElement;
      if (active && active !== document.body) return;
      const forms = document.querySelectorAll(".wizard-form");
      if (forms.length === 0 || forms[forms.length - 1] !== formRef.current?.closest(".wizard-form")) return;
      e.preventDefault();
      requestClose();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  });
  const refused = session.refusedCount;
  const held = steps.some((s) => s.held?.(scope) === true);
  return (
    <>
      <MultistepDialog
        isOpen
        className="wizard-form"
        title={title}
        icon="cog"
        navigationPosition="left"
        canOutsideClickClose={false}
        canEscapeKeyClose={!asking}
        resetOnClose={false}
        onClose={requestClose}
        showCloseButtonInFooter
        closeButtonProps={{ text: WizardTexts.cancel }}
        backButtonProps={{ text: WizardTexts.back }}
        nextButtonProps={{ text: WizardTexts.next }}
        finalButtonProps={{ text: WizardTexts.finish, onClick: finish, loading: applying, disabled: held }}
        style={{ width: "min(960px, calc(100vw - 40px))" }}
      >
        {steps.map((s) => (
          <DialogStep
            key={s.id}
            id={s.id}
            title={s.title}
            nextButtonProps={{ text: WizardTexts.next, disabled: s.held?.(scope) === true }}
            panel={
              <div className="wizard-step" data-step={s.id} ref={formRef}>
                {(error || refused > 0) && (
                  <Callout intent="danger" compact className="wizard-refused">
                    {error ?? WizardTexts.refused(refused)}
                  </Callout>
                )}
                {s.render(scope)}
              </div>
            }
          />
        ))}
      </MultistepDialog>
      <DropChangesAlert
        isOpen={asking}
        className="wizard-discard"
        confirmText={WizardTexts.discard}
        cancelText={WizardTexts.keepEditing}
        onConfirm={() => {
          setAsking(false);
          // What was written before Finish goes back to what the node had.
          session.revert().then(
            () => onClose(applied),
            (e: unknown) => setError(message(e)),
          );
        }}
        onCancel={() => setAsking(false)}
      >
        {WizardTexts.unapplied}
      </DropChangesAlert>
    </>
  );
}
