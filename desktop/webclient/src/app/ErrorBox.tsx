// An error as the user sees it: type, message and inner errors, until dismissed.
import { describeError } from "./errors";

export function ErrorBox({ error, title, onClose }: { error: unknown; title?: string; onClose?: () => void }) {
  const lines = describeError(error);
  return (
    <div className="error-box" role="alert">
      <div className="error-title">{title ?? "Error"}</div>
      {lines.map((l, i) => (
        <div key={i} className="error-line" style={{ marginLeft: `${l.depth * 16}px` }}>
          <span className="error-type">{l.type}</span>
          <pre className="error-message">{l.message}</pre>
        </div>
      ))}
      {onClose && (
        <button type="button" onClick={onClose}>
          OK
        </button>
      )}
    </div>
  );
}
