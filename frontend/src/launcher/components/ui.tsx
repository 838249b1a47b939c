import { useCallback, useEffect, useId, useRef, useState, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode, type Ref } from "react";
import { CloseIcon } from "./icons";

// A text field with its label tied to it.
export function Field({
  label,
  error,
  ref,
  ...input
}: { label: string; error?: string; ref?: Ref<HTMLInputElement> } & InputHTMLAttributes<HTMLInputElement>) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} ref={ref} {...input} />
      {error && <span className="field-error">{error}</span>}
    </div>
  );
}

export function Checkbox({
  checked,
  onChange,
  children,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
  disabled?: boolean;
}) {
  return (
    <label className="checkbox">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{children}</span>
    </label>
  );
}

// A failure shown next to the control that made it.
export function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p className="error-line" role="alert">
      {text}
    </p>
  );
}

// A button that shows a spinner instead of its label while `busy`; the
// label stays its accessible name.
export function BusyButton({
  busy,
  children,
  className = "orv-button",
  ...props
}: { busy?: boolean; children: ReactNode } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" className={className} aria-busy={busy || undefined} {...props}>
      <span className={busy ? "busy-label" : undefined}>{children}</span>
      {busy && <span className="orv-spinner inline" aria-hidden="true" />}
    </button>
  );
}

// A modal box: focus moves into it, Escape closes it (unless `locked`).
// An icon-only button: its tooltip is its accessible name unless `label`
// names it more closely (a row's action names the row).
export function IconButton({
  title,
  label,
  disabled,
  onClick,
  children,
}: {
  title: string;
  label?: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="icon-button"
      title={title}
      aria-label={label ?? title}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function Modal({
  title,
  onClose,
  locked = false,
  wide = false,
  children,
}: {
  title: string;
  onClose?: () => void;
  locked?: boolean;
  wide?: boolean;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const first = el.querySelector<HTMLElement>("button:not([disabled]), input, select, [tabindex]");
    (first ?? el).focus();
  }, [title]);
  const close = () => {
    if (!locked) onClose?.();
  };
  return (
    <div className="modal-backdrop">
      <div
        className={`modal${wide ? " wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        ref={box}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") close();
        }}
      >
        <div className="modal-head">
          <h2 id={titleId}>{title}</h2>
          {onClose && (
            <IconButton title="Close" onClick={close}>
              <CloseIcon />
            </IconButton>
          )}
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}

// A full-page panel with a title and a close button.
export function Panel({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  const titleId = useId();
  return (
    <section className="panel" aria-labelledby={titleId}>
      <div className="panel-head">
        <h1 id={titleId}>{title}</h1>
        <IconButton title="Close" onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </div>
      <div className="panel-body">{children}</div>
    </section>
  );
}

export type NoticeKind = "info" | "success" | "error";
export interface NoticeState {
  text: string;
  kind: NoticeKind;
}

// A notice at the bottom centre of the window.
export function Notice({ notice }: { notice: NoticeState | null }) {
  return (
    <div className="notice-area" aria-live="polite">
      {notice && (
        <div className={`notice notice-${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"}>
          {notice.text}
        </div>
      )}
    </div>
  );
}

// Shows a notice, optionally for a limited time.
export function useNotice(): [NoticeState | null, (text: string, kind: NoticeKind, ms?: number) => void] {
  const [notice, setNotice] = useState<NoticeState | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((text: string, kind: NoticeKind, ms?: number) => {
    clearTimeout(timer.current);
    setNotice({ text, kind });
    if (ms) timer.current = setTimeout(() => setNotice(null), ms);
  }, []);
  return [notice, show];
}
