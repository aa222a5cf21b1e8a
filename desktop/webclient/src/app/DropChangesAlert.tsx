// The question asked before changes are dropped (an editor closed with changes it has not
// applied, a package closed with unsaved ones): confirmed, they go; Escape keeps them.
import { Alert } from "@blueprintjs/core";
import type { ReactNode } from "react";

export function DropChangesAlert({
  isOpen,
  className,
  confirmText,
  cancelText,
  onConfirm,
  onCancel,
  children,
}: {
  isOpen: boolean;
  className: string;
  confirmText: string;
  cancelText: string;
  onConfirm(): void;
  onCancel(): void;
  children: ReactNode;
}) {
  return (
    <Alert
      isOpen={isOpen}
      className={className}
      intent="danger"
      icon="warning-sign"
      confirmButtonText={confirmText}
      cancelButtonText={cancelText}
      canEscapeKeyCancel
      onConfirm={onConfirm}
      onCancel={onCancel}
    >
      {children}
    </Alert>
  );
}
