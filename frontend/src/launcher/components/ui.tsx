import {
  useCallback,
  useEffect,
  useId,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from "react";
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

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const FIELDS =
  "input:not([disabled]):not([type=checkbox]):not([type=radio]), select:not([disabled]), textarea:not([disabled])";

// The control that opened each open box, to give the focus back to. A box
// opened from inside another box (one box replacing the next) hands on the
// control that opened the first.
const openers = new WeakMap<Element, HTMLElement>();

function visible(el: HTMLElement): boolean {
  return el.offsetParent !== null || el.getClientRects().length > 0;
}

// A modal box that behaves as a dialog: the first field (or else the first
// button) of its body takes the focus, Tab and Shift+Tab stay inside it,
// Escape closes it unless it is locked, and the control that opened it gets
// the focus back when it goes.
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
  const body = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const active = document.activeElement as HTMLElement | null;
    const outer = active?.closest?.("[role=dialog]");
    const opener = outer ? openers.get(outer) : active && active !== document.body ? active : undefined;
    if (opener) openers.set(el, opener);
    return () => {
      // Only when the focus went with the box: a box closed by a click
      // elsewhere leaves the focus where the player put it.
      const now = document.activeElement;
      if (opener && opener.isConnected && (!now || now === document.body || el.contains(now))) opener.focus();
    };
  }, []);

  // A box that stays and changes its content (one step leading to the next)
  // moves the focus into the new content as well.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const inBody = body.current;
    const first =
      inBody?.querySelector<HTMLElement>(FIELDS) ??
      inBody?.querySelector<HTMLElement>(FOCUSABLE) ??
      el.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? el).focus();
  }, [title]);

  const close = () => {
    if (!locked) onClose?.();
  };
  const keepFocusInside = (e: KeyboardEvent) => {
    const el = box.current;
    if (!el) return;
    const all = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(visible);
    if (all.length === 0) {
      e.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const at = document.activeElement;
    if (e.shiftKey && (at === first || at === el)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && at === last) {
      e.preventDefault();
      first.focus();
    }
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
          if (e.key === "Escape") {
            e.stopPropagation();
            close();
          } else if (e.key === "Tab") {
            keepFocusInside(e);
          }
        }}
      >
        <div className="modal-head">
          <h2 id={titleId}>{title}</h2>
          {onClose && (
            <IconButton title="Close" disabled={locked} onClick={close}>
              <CloseIcon />
            </IconButton>
          )}
        </div>
        <div className="modal-body" ref={body}>
          {children}
        </div>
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
