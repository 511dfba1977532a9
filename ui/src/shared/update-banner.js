// What the main page knows about a newer release: once known it is never withdrawn, and a
// dismissed banner stays dismissed for the page's life while the About box keeps showing it.
export class UpdateBannerState {
  constructor() {
    this.available = null;
    this.mainBannerDismissed = false;
  }

  setAvailable(update) {
    this.available = update;
  }

  dismissMainBanner() {
    this.mainBannerDismissed = true;
  }

  mainBannerUpdate() {
    return this.mainBannerDismissed ? null : this.available;
  }

  aboutUpdate() {
    return this.available;
  }
}
