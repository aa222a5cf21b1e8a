// The lock form: while the session is locked it covers the whole page (nothing under it can
// be reached, and neither Escape nor a click beside it closes it); its Unlock lifts the lock.
import { Button, Callout, Classes, Dialog, DialogBody, DialogFooter } from "@blueprintjs/core";
import { useState } from "react";

import { LockTexts, type SessionLock } from "./session_lock";
import { useStore } from "./store";

export function LockForm({ lock }: { lock: SessionLock }) {
  const locked = useStore(lock.locked);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      isOpen={locked}
      title={LockTexts.title}
      icon="lock"
      isCloseButtonShown={false}
      canEscapeKeyClose={false}
      canOutsideClickClose={false}
      className="lock-form"
      backdropClassName="lock-backdrop"
    >
      <DialogBody>
        <p>{LockTexts.message}</p>
        {!lock.canUnlock && <p className={Classes.TEXT_MUTED}>{LockTexts.cannotUnlock}</p>}
        {error && <Callout intent="danger">{error}</Callout>}
      </DialogBody>
      <DialogFooter
        actions={
          <Button
            intent="primary"
            icon="unlock"
            text={LockTexts.unlock}
            loading={busy}
            disabled={!lock.canUnlock}
            onClick={() => {
              setBusy(true);
              setError(null);
              lock
                .unlock()
                .catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)))
                .finally(() => setBusy(false));
            }}
          />
        }
      />
    </Dialog>
  );
}
