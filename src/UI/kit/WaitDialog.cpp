#include "UI/kit/WaitDialog.h"

#include <QCloseEvent>
#include <QDebug>

void RDWaitThread::run() {
    m_dialog->run();
}

RDWaitDialog::RDWaitDialog(QWidget* parent) : RDDialog(parent) {
    connect(this, &RDWaitDialog::_close, this, &RDWaitDialog::onClose, Qt::QueuedConnection);
}

RDWaitDialog::~RDWaitDialog() {
    stopWorker();
}

void RDWaitDialog::startWorker() {
    stopWorker();
    m_worker = new RDWaitThread(this);
    m_worker->start(QThread::InheritPriority);
}

void RDWaitDialog::stopWorker() {
    if (!m_worker) {
        return;
    }
    m_worker->requestStop();
    stopHook();
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
}

bool RDWaitDialog::isWorkerStopped() const {
    return !m_worker || m_worker->isStopRequested();
}

void RDWaitDialog::run() {
    qDebug() << "RDWaitDialog run";
}

void RDWaitDialog::reject() {
    stopWorker();
    RDDialog::reject();
}

void RDWaitDialog::closeEvent(QCloseEvent* event) {
    stopWorker();
    RDDialog::closeEvent(event);
}

void RDWaitDialog::onClose() {
    accept();
}
